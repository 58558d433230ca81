// The location that the pages give their log lines, checked against the script that made them: it
// must name the caller of the page's logging function and the place of that call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shell/assets.h"

namespace kestrano::app::testing {

// In the captured log ("[webview:<location>][LEVEL] <message>" lines), the line whose message
// begins with `message`: its location must read "<function>@<script address>:<line>:<column>",
// and at that line and column the script must hold the logging call itself, whose argument begins
// with the message (so "info@..." inside the logging function, one frame too deep, fails).
inline void expect_caller_location(const std::string& log, std::string_view message,
                                   const shell::AssetProvider& assets) {
  SCOPED_TRACE(std::string(message));
  const std::string needle = "][INFO] " + std::string(message);
  const auto at = log.find(needle);
  ASSERT_NE(at, std::string::npos) << log;
  const auto line_start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  const std::string head = log.substr(line_start, at - line_start);
  ASSERT_EQ(head.rfind("[webview:", 0), 0u) << head;
  const std::string location = head.substr(9);
  const auto name_end = location.find('@');
  ASSERT_NE(name_end, std::string::npos) << location;
  ASSERT_GT(name_end, 0u) << location;
  const auto column_colon = location.rfind(':');
  const auto line_colon = location.rfind(':', column_colon - 1);
  ASSERT_TRUE(column_colon != std::string::npos && line_colon != std::string::npos &&
              line_colon > name_end)
      << location;
  const std::string address = location.substr(name_end + 1, line_colon - name_end - 1);
  const int line = std::stoi(location.substr(line_colon + 1, column_colon - line_colon - 1));
  const int column = std::stoi(location.substr(column_colon + 1));
  const auto scheme_end = address.find("://");
  ASSERT_NE(scheme_end, std::string::npos) << address;
  const auto path = address.find('/', scheme_end + 3);
  ASSERT_NE(path, std::string::npos) << address;
  const auto script = assets.get(address.substr(path));
  ASSERT_TRUE(script) << address;
  const std::string text(script->begin(), script->end());
  std::size_t offset = 0;
  for (int l = 1; l < line; ++l) {
    offset = text.find('\n', offset);
    ASSERT_NE(offset, std::string::npos) << location;
    ++offset;
  }
  offset += static_cast<std::size_t>(column - 1);
  ASSERT_LT(offset, text.size()) << location;
  // The call: the logging function's name, its parenthesis and the message's opening quote.
  const std::string call = text.substr(offset, 40);
  EXPECT_NE(call.find("(\"" + std::string(message)), std::string::npos)
      << location << " points at: " << call;
}

}  // namespace kestrano::app::testing
