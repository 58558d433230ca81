/*
 * Parses the ctl commands the server sends, applies them, and builds the screen and window lists
 * the client sends back. A bwlist compiles two wildcard patterns into an application filter,
 * stores it in the session context and queues it as a share command. A share request for a screen
 * or window passes only once a filter exists and only for an id that a list has offered. The
 * update producer sends nothing before a filter, then a screen list whenever the monitors change,
 * otherwise a window list that carries full data only for new windows. Ids in lists and requests
 * are handle values read as signed 64-bit numbers.
 */
#include "legacy/control.h"

#include <algorithm>
#include <utility>

#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "capture/title_filter.h"
#include "capture/window_list.h"
#include "image/png_encode.h"
#include "legacy/numbers.h"
#include "sexpr/writer.h"
#include "share/share_windows.h"

namespace kestrano::legacy {

namespace {

namespace targets = base::targets;
using base::Generation;

// The text of a failed send on the share command queue.
constexpr std::string_view kShareQueueClosed = "sending on a closed channel";

// The handle's address as a number; the same value is written into the lists, stored in the
// offered sets and compared with the ids the server sends back.
std::int64_t identity_of(const void* handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

// Turns a parser error into its text, so that every failure in this file is a plain string.
template <class T>
base::Result<T, std::string> codec(base::Result<T, sexpr::SexprError> result) {
  if (!result)
    return base::unexpected(result.error().to_string());
  return std::move(result).value();
}

base::Result<std::string, std::string> expect_text(sexpr::SexprParser& parser) {
  auto text = codec(parser.expect_text());
  if (!text)
    return base::unexpected(std::move(text).error());
  return text->str();
}

base::Result<void, std::string> expect_end(sexpr::SexprParser& parser) {
  if (auto end = parser.expect_end(); !end)
    return base::unexpected(end.error().to_string());
  return {};
}

// Reads what follows "share": "nothing" or "freeze" alone, or "screen" or "window" followed by one
// decimal id, in each case ending the list; "window 132456" gives Window with id 132456.
base::Result<ShareMode, std::string> parse_share(sexpr::SexprParser& rest) {
  auto target = expect_text(rest);
  if (!target)
    return base::unexpected(std::move(target).error());
  ShareMode mode;
  if (*target == "nothing") {
    mode.kind = ShareMode::Kind::Nothing;
  } else if (*target == "freeze") {
    mode.kind = ShareMode::Kind::Freeze;
  } else if (*target == "screen" || *target == "window") {
    const bool screen = *target == "screen";
    auto text = expect_text(rest);
    if (!text)
      return base::unexpected(std::move(text).error());
    // A non-numeric id is reported by kind, as an invalid screen or window id, rather than with
    // the parser's text.
    const auto id = parse_signed_decimal(*text);
    if (!id)
      return base::unexpected(std::string(screen ? kInvalidScreenId : kInvalidWindowId));
    mode.kind = screen ? ShareMode::Kind::Display : ShareMode::Kind::Window;
    mode.id = *id;
  } else {
    return base::unexpected(std::string(kUnknownShareEntity));
  }
  if (auto end = expect_end(rest); !end)
    return base::unexpected(std::move(end).error());
  return mode;
}

// Reads the block pattern, then the allow pattern, then an optional third word.
base::Result<ControlMessage::BlacklistWhitelist, std::string> parse_bwlist(
    sexpr::SexprParser& rest) {
  auto block = expect_text(rest);
  if (!block)
    return base::unexpected(std::move(block).error());
  auto allow = expect_text(rest);
  if (!allow)
    return base::unexpected(std::move(allow).error());
  auto third = codec(rest.next_text());
  if (!third)
    return base::unexpected(std::move(third).error());
  bool strict = true;
  // With no third word, strict stays true; when there is one, it must be exactly "non-strict", and
  // the list must end after it.
  if (third->has_value()) {
    if ((*third)->view() != "non-strict")
      return base::unexpected(std::string(kUnknownStrictness));
    strict = false;
    if (auto end = expect_end(rest); !end)
      return base::unexpected(std::move(end).error());
  }
  return ControlMessage::BlacklistWhitelist{std::move(*block), std::move(*allow), strict};
}

// A missing sender and a failed send give the same error text.
base::Result<void, std::string> send_share_command(SessionContext& context, ShareCommand command) {
  if (!context.share_tx || !context.share_tx->send(std::move(command)))
    return base::unexpected(std::string(kShareQueueClosed));
  return {};
}

base::Result<void, std::string> apply_bwlist(SessionContext& context,
                                             const ControlMessage::BlacklistWhitelist& bwlist) {
  base::log_info(targets::kClient25Control, "Received allow/blocklist from legacy server: block: '",
                 base::escape_controls(bwlist.block), "' allow: '",
                 base::escape_controls(bwlist.allow), "'");
  // Both patterns compile before anything is stored, so a bad pattern leaves the earlier filter in
  // force.
  auto block = create_bwlist_regex(bwlist.block);
  if (!block)
    return base::unexpected(std::move(block).error());
  auto allow = create_bwlist_regex(bwlist.allow);
  if (!allow)
    return base::unexpected(std::move(allow).error());
  // One const filter is shared by the context and the share command, so the list producer and the
  // capture side see the same object.
  auto filter = std::make_shared<const capture::ApplicationFilter>(
      capture::ApplicationFilter{std::move(*block), std::move(*allow)});
  capture::log_created_filter(base::module_target(Generation::Legacy, base::Module::TextUtils),
                              *filter);
  // Stored before the send, so even when the queue is closed the new filter still governs the
  // window lists.
  context.filter = ShareFilter{filter, bwlist.strict};
  return send_share_command(context, ShareCommand{ShareCommand::SetFilter{filter, bwlist.strict}});
}

base::Result<void, std::string> apply_share_mode(SessionContext& context, ShareMode mode) {
  // A screen or a window only once a filter exists and a list has offered it: the capture of
  // anything else would show what the filter is meant to hide, or nothing at all.
  if (mode.kind == ShareMode::Kind::Display || mode.kind == ShareMode::Kind::Window) {
    if (!context.filter)
      return base::unexpected(std::string(kShareBeforeBwlist));
    if (auto offered = check_offered(context, mode.kind == ShareMode::Kind::Display, mode.id);
        !offered)
      return offered;
  }
  // Nothing, Freeze and Display clear sharing_window; shared_id is overwritten only for a window,
  // and an old value is ignored while the flag is false.
  context.sharing_window = mode.kind == ShareMode::Kind::Window;
  if (context.sharing_window)
    context.shared_id = mode.id;
  return send_share_command(context, ShareCommand{ShareCommand::SetShareMode{mode}});
}

// --- the lists ---

bool same_screens(const std::vector<capture::MonitorInfo>& a,
                  const std::vector<capture::MonitorInfo>& b) {
  // Compares position by position on handle and device name only: a reordering counts as a change,
  // while a changed label alone does not.
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].handle != b[i].handle || a[i].device_name != b[i].device_name)
      return false;
  }
  return true;
}

// Writes a list that begins with the words ctl and screens and holds one two-item list per
// monitor: the handle's number and the quoted label.
std::vector<std::uint8_t> screen_list(const std::vector<capture::MonitorInfo>& monitors) {
  sexpr::BufferSink out;
  auto written = sexpr::write_list(out, [&](sexpr::ListState& list) {
    list.words("ctl", "screens");
    for (const capture::MonitorInfo& monitor : monitors) {
      list.list([&](sexpr::ListState& entry) {
        entry.integer(identity_of(monitor.handle));
        entry.quoted(monitor.label);
      });
    }
  });
  (void)written;  // writing into memory does not fail
  return out.take();
}

std::vector<std::shared_ptr<const WindowEntry>> collect_windows(const SessionContext& context) {
  std::vector<std::shared_ptr<const WindowEntry>> entries;
  // While a window is shared, its handle is rebuilt from shared_id and passed to the walk;
  // otherwise null is passed.
  const HWND shared = context.sharing_window
                          ? reinterpret_cast<HWND>(static_cast<std::intptr_t>(context.shared_id))
                          : nullptr;
  // Callers must ensure a filter exists; generate_ctl_update returns early without one.
  const capture::ApplicationFilter& filter = *context.filter->filter;
  capture::walk_windows(
      Generation::Legacy,
      [&](const capture::WindowInfo& window) {
        // Every path returns true. A window that the filter rejects, has a shell class, has no
        // drawable icon or has no rectangle is left out of the list.
        if (!filter.allows(window.title) || capture::is_shell_window_class(window.class_name))
          return true;
        auto icon = share::draw_window_icon(window.hwnd);
        if (!icon)
          return true;
        DWORD process_id = 0;
        // A failed lookup counts as process 0, so all such windows fall into one group.
        if (GetWindowThreadProcessId(window.hwnd, &process_id) == 0)
          process_id = 0;
        RECT rect{};
        if (!GetWindowRect(window.hwnd, &rect))
          return true;
        entries.push_back(std::make_shared<const WindowEntry>(WindowEntry{
            window.class_name, window.title, window.hwnd, std::move(*icon), rect, process_id}));
        return true;
      },
      shared);
  return entries;
}

}  // namespace

base::Result<void, std::string> check_offered(const SessionContext& context, bool screen,
                                              std::int64_t id) {
  if (screen ? context.offered_screens.contains(id) : context.offered_windows.contains(id))
    return {};
  return base::unexpected(std::string(screen ? kScreenNotListed : kWindowNotListed));
}

std::string debug_form(const ShareMode& mode) {
  switch (mode.kind) {
    case ShareMode::Kind::Nothing:
      return "Nothing";
    case ShareMode::Kind::Freeze:
      return "Freeze";
    case ShareMode::Kind::Display:
      return "Display(" + std::to_string(mode.id) + ")";
    case ShareMode::Kind::Window:
      return "Window(" + std::to_string(mode.id) + ")";
  }
  // Reached only for a value outside the four kinds.
  return "Nothing";
}

std::string debug_form(const ControlMessage& message) {
  return std::visit(
      [](const auto& value) -> std::string {
        using V = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<V, ControlMessage::NewShareMode>) {
          return "NewShareMode(" + debug_form(value.mode) + ")";
        } else if constexpr (std::is_same_v<V, ControlMessage::BlacklistWhitelist>) {
          return "BlacklistWhitelist(" + base::debug_quote(value.block) + ", " +
                 base::debug_quote(value.allow) + ", " + (value.strict ? "true" : "false") + ")";
        } else {
          return "Ignored(" + base::debug_quote(value.command) + ")";
        }
      },
      message.value);
}

base::Result<std::int64_t, std::string> parse_screen_id(std::string_view text) {
  if (auto id = parse_signed_decimal(text))
    return *id;
  return base::unexpected(std::string(kInvalidScreenId));
}

base::Result<std::optional<capture::Regex>, std::string> create_bwlist_regex(
    std::string_view text) {
  auto compiled = capture::compile_wildcards(text);
  if (!compiled)
    return base::unexpected(std::string(kBwlistRegexFailed));
  return std::move(compiled).value();
}

base::Result<ControlMessage, std::string> parse_control_message(sexpr::SexprParser& rest) {
  auto command = expect_text(rest);
  if (!command)
    return base::unexpected(std::move(command).error());
  base::log_info(targets::kClient25Control, "Received `(ctl ", base::escape_controls(*command),
                 " ...)` from legacy server");
  ControlMessage message;
  // These two commands are accepted without reading any further items.
  if (*command == "canvas-size" || *command == "compression") {
    message.value = ControlMessage::Ignored{std::move(*command)};
  } else if (*command == "bwlist") {
    auto bwlist = parse_bwlist(rest);
    if (!bwlist)
      return base::unexpected(std::move(bwlist).error());
    message.value = std::move(*bwlist);
  } else if (*command == "share") {
    auto mode = parse_share(rest);
    if (!mode)
      return base::unexpected(std::move(mode).error());
    message.value = ControlMessage::NewShareMode{*mode};
  } else {
    // An unknown command is returned as an error, and handle_control passes it up unchanged.
    return base::unexpected("Ignoring unknown `ctl` message: " + *command);
  }
  base::log_debug(targets::kClient25Control, "Control message received: ", debug_form(message));
  return message;
}

base::Result<void, std::string> handle_control(SessionContext& context, sexpr::SexprParser& rest) {
  auto message = parse_control_message(rest);
  if (!message)
    return base::unexpected(std::move(message).error());
  if (auto* ignored = std::get_if<ControlMessage::Ignored>(&message->value)) {
    base::log_debug(targets::kClient25Control, "Ignored deprecated `(ctl ", ignored->command,
                    " ...)` message");
    return {};
  }
  if (auto* share = std::get_if<ControlMessage::NewShareMode>(&message->value))
    return apply_share_mode(context, share->mode);
  // After the two checks above, only BlacklistWhitelist is left among the three alternatives, so
  // this std::get cannot throw.
  return apply_bwlist(context, std::get<ControlMessage::BlacklistWhitelist>(message->value));
}

ProducedUpdate generate_ctl_update(SessionContext& context, CtlListState& lists) {
  // Before the first bwlist, both lists stay unsent and nothing is offered.
  if (!context.filter)
    return ProducedUpdate::nothing();
  auto monitors = capture::list_monitors();
  if (!monitors)
    return ProducedUpdate::error(std::move(monitors).error());
  // A screen change takes the whole call; the window list follows on the next call. Offered ids
  // are only ever added, so screens from earlier lists stay accepted.
  if (!same_screens(*monitors, lists.last_screens)) {
    lists.last_screens = std::move(*monitors);
    for (const capture::MonitorInfo& monitor : lists.last_screens)
      context.offered_screens.insert(identity_of(monitor.handle));
    return ProducedUpdate::update(screen_list(lists.last_screens));
  }

  const auto entries = collect_windows(context);
  const auto now = context.clock();
  // A window keeps the first_seen it had in the last list; a new window, or one that disappeared
  // from a list and came back, gets the current time.
  std::map<std::int64_t, CtlListState::Listed> listed;
  for (const auto& entry : entries) {
    const std::int64_t id = identity_of(entry->hwnd);
    const auto last = lists.last_windows.find(id);
    listed.emplace(
        id, CtlListState::Listed{entry,
                                 last != lists.last_windows.end() ? last->second.first_seen : now});
  }

  // Windows of one process stand together; the process whose first window appeared last comes
  // first, and within a process the window that appeared last. Ties keep process and handle order.
  struct Group {
    std::chrono::steady_clock::time_point time;
    std::vector<std::pair<std::int64_t, const CtlListState::Listed*>> windows;
  };
  // Keyed by process id, so before sorting the groups stand in ascending process order. A group's
  // time is the earliest first_seen among its windows.
  std::map<DWORD, Group> by_process;
  for (const auto& [id, window] : listed) {
    auto [it, added] =
        by_process.try_emplace(window.entry->process_id, Group{window.first_seen, {}});
    it->second.time = std::min(it->second.time, window.first_seen);
    // The pointers refer into listed, which is moved only after the writing is done.
    it->second.windows.emplace_back(id, &window);
  }
  std::vector<Group*> groups;
  for (auto& [pid, group] : by_process) {
    // Example: process 10 has windows first seen at t1 and t5, and process 20 has one at t3. The
    // groups get times t1 and t3, so process 20 comes first, then process 10 with its t5 window
    // before its t1 window.
    std::stable_sort(group.windows.begin(), group.windows.end(), [](const auto& a, const auto& b) {
      return a.second->first_seen > b.second->first_seen;
    });
    groups.push_back(&group);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group* a, const Group* b) { return a->time > b->time; });

  sexpr::BufferSink out;
  auto written = sexpr::write_list(out, [&](sexpr::ListState& list) {
    list.words("ctl", "windows");
    for (const Group* group : groups) {
      for (const auto& member : group->windows) {
        // A named copy: clang 14 does not let a lambda refer to a structured binding.
        const auto id = member.first;
        const WindowEntry& entry = *member.second->entry;
        const auto last = lists.last_windows.find(id);
        list.list([&](sexpr::ListState& item) {
          item.integer(id);
          // A new window sends its id, quoted title and PNG icon. A known window whose title
          // changed sends its id and title. An unchanged window sends its id alone, which still
          // marks it as present.
          if (last == lists.last_windows.end()) {
            item.quoted(entry.title);
            auto png = image::encode_png(entry.icon.width, entry.icon.height, entry.icon.pixels);
            // A failed icon encoding ends the process instead of sending a list without the icon.
            if (!png)
              base::fatal(targets::kClient25Control, "Failed to encode the icon");
            item.blob(*png);
          } else if (last->second.entry->title != entry.title) {
            item.quoted(entry.title);
          }
        });
      }
    }
  });
  (void)written;  // writing into memory does not fail
  // Every window in this list becomes acceptable in share and thumbnail requests, and stays
  // acceptable after it leaves later lists.
  for (const auto& [id, window] : listed)
    context.offered_windows.insert(id);
  // Replacing the map drops closed windows, so their first_seen is forgotten, and their next
  // appearance counts as new and resends the icon.
  lists.last_windows = std::move(listed);
  return ProducedUpdate::update(out.take());
}

}  // namespace kestrano::legacy
