// The two translation tables: the label of the reveal button and `describeClientState`, which turns
// a DesktopClientState ({state, data}) into {title, lines}; the heading of the log-file section; and
// the choice of a table by the preferred languages. The Windows program's native failure window
// shows the same texts: its table is generated from this module when the program is built.

function describeWith(texts) {
  return (clientState, onUnexpected) => {
    const data = clientState.data ?? {};
    const participantLine = (id) => (id ? texts.participant(id) : "");
    switch (clientState.state) {
      case "NoStartLinkGiven":
        return { title: texts.genericTitle, lines: [texts.launchLine] };
      case "InvalidStartLink":
        return { title: texts.genericTitle, lines: [texts.genericLine] };
      case "ExpiredStartLink":
      case "FailureHttpSend":
        return { title: texts.genericTitle, lines: [texts.retryLine1, texts.retryLine2] };
      case "FailureApiCall":
      case "FailureMediaServerConnect":
      case "FailureMediaServerJoin":
      case "FatalInternalError":
        return { title: texts.genericTitle, lines: [texts.genericLine] };
      case "JoiningSession":
        return { title: texts.joining(data.session), lines: [participantLine(data.participant_id)] };
      case "ActiveSession":
        return { title: texts.active(data.session), lines: [participantLine(data.participant_id)] };
      case "Ended":
        return { title: texts.endedTitle, lines: [] };
      default:
        onUnexpected(clientState);
        return { title: texts.genericTitle, lines: [texts.genericLine] };
    }
  };
}

export const en = {
  revealLogFileButton: "Reveal log file",
  state: describeWith({
    genericTitle: "Screen sharing could not start",
    genericLine: "Please contact your support team and provide them with the log file.",
    launchLine: "This application is launched exclusively from the browser when needed.",
    retryLine1: "Please try again from the web application.",
    retryLine2: "If it still does not work, please contact your support team and provide them with the log file.",
    joining: (session) => "Joining session " + session,
    active: (session) => "Active session " + session,
    participant: (id) => "participant id: " + id,
    endedTitle: "Session has ended",
  }),
};

export const de = {
  revealLogFileButton: "Logdatei anzeigen",
  state: describeWith({
    genericTitle: "Die Bildschirmübertragung konnte nicht starten",
    genericLine: "Bitte kontaktieren Sie Ihren Support und geben die Logdatei mit.",
    launchLine: "Diese Anwendung wird ausschließlich aus dem Browser gestartet, wenn sie benötigt wird.",
    retryLine1: "Bitte versuchen Sie es noch einmal aus der Webanwendung heraus.",
    retryLine2: "Sollte es wiederholt nicht klappen, kontaktieren Sie bitte Ihren Support und geben die Logdatei mit.",
    joining: (session) => "Verbinde zu Sitzung " + session,
    active: (session) => "Mit Sitzung " + session + " verbunden",
    participant: (id) => "Teilnehmer ID: " + id,
    endedTitle: "Die Sitzung wurde beendet.",
  }),
};

// The heading above the log file's path, in both languages.
export const logFileHeading = "Log file";

// German when any preferred language begins with this (case-sensitive), else English.
export const germanLanguagePrefix = "de";

export function chooseTable(languages) {
  return languages.some((language) => language.startsWith(germanLanguagePrefix)) ? de : en;
}
