// The failure page as data for a window without a page engine: the generated texts against the
// page's own module (pages/src/i18n.js, run by Node as the page runs it), the language choice, and
// what the page shows and logs for each reply of get_client_state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "shell/failure_page.h"

namespace kestrano::shell::failure_page {
namespace {

// Every test compares against the program's own text tables.
const Texts& texts() {
  return Texts::program();
}

#ifdef KESTRANO_NODE
// Turns the Node reply's array of lines into the vector form that Description::lines uses, so the
// two can be compared directly.
std::vector<std::string> lines_of(const Json& lines) {
  std::vector<std::string> out;
  for (const Json& line : lines)
    out.push_back(line.get<std::string>());
  return out;
}

// Runs the page's module in Node: for each case {languages, state}, the description that the table
// chosen for the languages gives, and whether it found the state unexpected.
Json page_module_descriptions(const Json& cases) {
  // Module path and cases travel through environment variables rather than the command line; the
  // table's callback sets the unexpected flag, and the whole reply is written as one JSON object.
  const std::string script = R"js(
    const i18n = await import(process.env.KESTRANO_I18N);
    const out = JSON.parse(process.env.KESTRANO_CASES).map(({ languages, state }) => {
      const table = i18n.chooseTable(languages);
      let unexpected = false;
      const { title, lines } = table.state(state, () => { unexpected = true; });
      return { title, lines, unexpected, button: table.revealLogFileButton };
    });
    process.stdout.write(JSON.stringify({ out, heading: i18n.logFileHeading }));
  )js";
  setenv("KESTRANO_I18N", "file://" KESTRANO_PAGES_I18N, 1);
  setenv("KESTRANO_CASES", cases.dump().c_str(), 1);
  setenv("KESTRANO_NODE_SCRIPT", script.c_str(), 1);
  // popen runs the command through the shell, which expands the quoted $KESTRANO_NODE_SCRIPT into
  // one argument, so the script needs no escaping.
  FILE* node =
      popen("\"" KESTRANO_NODE "\" --input-type=module -e \"$KESTRANO_NODE_SCRIPT\"", "r");
  // If Node cannot be started the result is null JSON, which the test rejects as "no answer from
  // Node".
  if (node == nullptr)
    return Json();
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, node)) > 0;)
    output.append(buffer, got);
  const int status = pclose(node);
  EXPECT_EQ(status, 0) << output;
  // Parsing without exceptions turns invalid output into a non-object, which the test's is_object
  // check catches.
  return Json::parse(output, nullptr, false);
}

// Six language lists times sixteen states make 96 cases; for each, the C++ title, lines,
// unexpected flag and button text must equal what the page module gives.
TEST(FailurePage, DescribesEveryStateInEveryLanguageAsThePageModuleDoes) {
  const Json states = Json::parse(R"([
    {"state":"NoStartLinkGiven"},
    {"state":"InvalidStartLink","data":{"url":"zvk-kestrano://x/?otp=***","error":"Invalid uri"}},
    {"state":"ExpiredStartLink","data":{"url":"https://h/api/","request_id":""}},
    {"state":"FailureHttpSend","data":{"url":"https://h/api/","message":"refused"}},
    {"state":"FailureApiCall","data":{"url":"u","message":"m","request_id":"r"}},
    {"state":"FailureMediaServerConnect","data":{"url":"wss://m"}},
    {"state":"FailureMediaServerJoin","data":{"message":"no consultant","participant_id":"p"}},
    {"state":"FatalInternalError","data":"Could not create OSD engine"},
    {"state":"JoiningSession","data":{"session":"room-7","participant_id":"desktop-client-1"}},
    {"state":"JoiningSession","data":{"session":"room-012345678","participant_id":null}},
    {"state":"JoiningSession","data":{"session":"room-1","participant_id":""}},
    {"state":"ActiveSession","data":{"session":"Jürgens \"Raum\" \\ 😀","participant_id":"ü"}},
    {"state":"ActiveSession","data":{"session":""}},
    {"state":"Ended"},
    {"state":"NoSuchState","data":{"session":"s"}},
    {"state":"ended"}
  ])");
  // German when any entry begins with "de", in any place; the test is case-sensitive.
  const std::vector<std::vector<std::string>> language_lists = {
      {"en-US"}, {"en-US", "de-DE"}, {"DE"}, {}, {"de"}, {"fr-FR", "de-AT"}};
  Json cases = Json::array();
  for (const auto& languages : language_lists)
    for (const Json& state : states)
      cases.push_back({{"languages", languages}, {"state", state}});
  const Json page = page_module_descriptions(cases);
  ASSERT_TRUE(page.is_object()) << "no answer from Node";
  EXPECT_EQ(page["heading"], texts().log_file_heading());
  // The sizes must agree before the loop indexes both arrays.
  ASSERT_EQ(page["out"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& expected = page["out"][i];
    SCOPED_TRACE(cases[i].dump());
    const auto languages = cases[i]["languages"].get<std::vector<std::string>>();
    // Chooses the table the same way chooseTable does in the page.
    const Language& language = texts().choose(languages);
    bool unexpected = false;
    const Description description = language.describe(cases[i]["state"], unexpected);
    EXPECT_EQ(description.title, expected["title"]);
    EXPECT_EQ(description.lines, lines_of(expected["lines"]));
    EXPECT_EQ(unexpected, expected["unexpected"].get<bool>());
    EXPECT_EQ(language.reveal_log_file_button(), expected["button"]);
  }
}
#endif

TEST(FailurePage, HasThePagesTextsBeforeTheStateComes) {
  EXPECT_EQ(texts().initial_title(), "Failed to start");
  EXPECT_EQ(texts().initial_short(), "Initialization error");
  EXPECT_EQ(texts().log_file_heading(), "Log file");
  EXPECT_EQ(texts().english().reveal_log_file_button(), "Reveal log file");
  EXPECT_EQ(texts().german().reveal_log_file_button(), "Logdatei anzeigen");
}

// Each row gives a reply of get_client_state, the description shown (nullopt keeps the initial
// texts) and the log lines in order. An error reply becomes FatalInternalError carrying the error
// text and is logged as an error before the info line. An unknown state logs info, then error. A
// reply without "state" lists its keys joined by commas; a plain string has no keys, so the list
// is empty.
TEST(FailurePage, ShowsAndLogsEachReplyAsThePageDoes) {
  const Language& english = texts().english();
  const Description generic{"Screen sharing could not start",
                            {"Please contact your support team and provide them with the log "
                             "file."}};
  struct Case {
    const char* name;
    base::Result<Json, std::string> reply;
    std::optional<Description> shown;
    std::vector<PageLogLine> log;
  };
  const Case cases[] = {
      {"the launch line",
       Json{{"state", "NoStartLinkGiven"}},
       Description{"Screen sharing could not start",
                   {"This application is launched exclusively from the browser when needed."}},
       {{kInfo, R"(DesktopClientState: {"state":"NoStartLinkGiven"})"}}},
      {"a rejection shows the fatal error",
       base::unexpected(std::string("state not managed")),
       generic,
       {{kError, "Command `get_client_state` returned an error"},
        {kInfo, "DesktopClientState: "
                R"({"state":"FatalInternalError","data":"state not managed"})"}}},
      {"an unknown state shows the generic texts",
       Json{{"state", "Paused"}, {"data", {{"since", "now"}}}},
       generic,
       {{kInfo, R"(DesktopClientState: {"state":"Paused","data":{"since":"now"}})"},
        {kError,
         "Received an unexpected shape of `DesktopClientState`: "
         R"({"state":"Paused","data":{"since":"now"}})"}}},
      {"no state leaves the initial texts",
       Json{{"data", 1}, {"kind", "x"}},
       std::nullopt,
       {{kInfo, R"(DesktopClientState: {"data":1,"kind":"x"})"},
        {kError, "Invalid desktop client state, expected field 'state', has only data,kind"}}},
      {"a text is no state",
       Json("NoStartLinkGiven"),
       std::nullopt,
       {{kInfo, R"(DesktopClientState: "NoStartLinkGiven")"},
        {kError, "Invalid desktop client state, expected field 'state', has only "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shown shown = show_client_state(english, c.reply);
    EXPECT_EQ(shown.description, c.shown);
    EXPECT_EQ(shown.log, c.log);
  }
  // The two retry lines, as the page's element shows them.
  bool unexpected = true;
  // The retry lines are joined with a newline, as the page's element shows them.
  EXPECT_EQ(joined_lines(english.describe(Json{{"state", "ExpiredStartLink"}}, unexpected)),
            "Please try again from the web application.\nIf it still does not work, please contact "
            "your support team and provide them with the log file.");
  EXPECT_FALSE(unexpected);
  // The log line joins the languages with a comma and a space.
  EXPECT_EQ(languages_line({"de-DE", "en-US"}), (PageLogLine{kInfo, "languages: de-DE, en-US"}));
}

}  // namespace
}  // namespace kestrano::shell::failure_page
