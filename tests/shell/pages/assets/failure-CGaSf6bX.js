import { runBridgeChecks } from "./failure-CjLpXTYo.js";
runBridgeChecks("failure");
