// The failure page: the client state and the log-file section, side by side.
import { appendLogFileSection, loadClientState } from "./client-state.js";

loadClientState();
appendLogFileSection(document.body).catch(() => {});
