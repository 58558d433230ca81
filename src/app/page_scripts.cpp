/*
 * Supplies the crash-report page script as a raw string literal, which has static storage, so the
 * returned view stays valid for the whole process.
 */
#include "app/page_scripts.h"

namespace kestrano::app {

std::string_view crash_report_page_script() {
  // The script does nothing on a page without __KESTRANO_INTERNALS__. Each event id is 32 hex
  // characters from 16 random bytes, and the timestamp is in seconds. The envelope is three
  // newline-ended JSON lines: the header, the item header, then the event. Frames are the stack's
  // lines after its first, reversed. Failures of invoke are swallowed, so reporting never raises a
  // new error.
  return R"js((function () {
  const internals = window.__KESTRANO_INTERNALS__;
  if (!internals) return;
  const id = () => Array.from(crypto.getRandomValues(new Uint8Array(16)),
    (b) => b.toString(16).padStart(2, '0')).join('');
  const send = (type, value, frames) => {
    const now = new Date();
    const event = {
      event_id: id(), timestamp: now.getTime() / 1000, platform: 'javascript', level: 'error',
      request: {url: String(location.href)},
      exception: {values: [{type, value, stacktrace: frames ? {frames} : undefined}]},
    };
    const envelope = JSON.stringify({event_id: event.event_id, sent_at: now.toISOString()}) + '\n' +
      JSON.stringify({type: 'event'}) + '\n' + JSON.stringify(event) + '\n';
    internals.invoke('plugin:sentry|envelope', {envelope}).catch(() => {});
  };
  const framesOf = (error) => {
    const stack = error && typeof error.stack === 'string' ? error.stack : '';
    const frames = stack.split('\n').slice(1).map((line) => ({function: line.trim()}));
    return frames.length ? frames.reverse() : undefined;
  };
  window.addEventListener('error', (e) => {
    const error = e.error;
    send(error && error.name ? error.name : 'Error', String(error && error.message ? error.message : e.message),
      framesOf(error));
  });
  window.addEventListener('unhandledrejection', (e) => {
    const reason = e.reason;
    send('UnhandledRejection', reason instanceof Error ? reason.message : String(reason), framesOf(reason));
  });
})();
)js";
}

}  // namespace kestrano::app
