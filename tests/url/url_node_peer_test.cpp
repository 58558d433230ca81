// Compares our parse of a few hundred generated start-link-like inputs with Node's URL class, which
// follows the same standard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "url/url.h"

namespace kestrano::url {
namespace {

using nlohmann::json;

// Inputs made of scheme, authority, path, query and fragment pieces picked by a fixed generator.
std::vector<std::string> generated_inputs() {
  const std::vector<std::string> schemes = {"zvk-kestrano", "ZVK-Kestrano", "davodiveze", "https",
                                            "WSS",          "http",         "x-custom",   "file"};
  const std::vector<std::string> authorities = {
      "//api.production-placeholder.example",
      "//API.Production-Placeholder.Example",
      "//test-host-placeholder.example:8443",
      "//app.preprod1.production-placeholder.example:443",
      "//user:pa%20ss@app.preprod2.production-placeholder.example",
      "//us er:p@ss@api.preprod3.production-placeholder.example:80",
      "//b\xC3\xBC"
      "cher.example",
      "//xn--bcher-kva.example",
      "//127.0.0.1",
      "//0x7f.0.0.1",
      "//2130706433",
      "//[::1]",
      "//[2001:DB8:0:0:0:0:0:1]:8080",
      "//exa mple.example",
      "//",
      "//host:99999",
      "//ho%41st.example",
      "//ho%25st",
      "",
      "/",
  };
  const std::vector<std::string> paths = {
      "/",
      "",
      "/srv/session/42/otp/abc",
      "/srv/session/012345678/otp/p%20w",
      "/a/./b/../c",
      "/%2e%2E/x/%2e",
      "\\srv\\session\\42",
      "/\xC3\xA4/\xC3\xB6",
      "/a b",
      // No '^': the standard now percent-encodes it in paths (the web-platform-tests data checks
      // that), while Node 20 keeps it as written.
      "/{x}`|\"<>",
      "/otp/secret/",
      "srv/session/1/otp/x",
  };
  const std::vector<std::string> queries = {
      "",
      "?session=012345678&otp=abcdef",
      "?session=012345678&otp=abc+def&lang=de",
      "?otp=%C3%A4%C3%B6%C3%BC&session=1",
      "?a='b'\"<>`",
      "?\xC3\xA4=\xC3\xBC",
      "?",
      "?a=1&&b=%zz",
  };
  const std::vector<std::string> fragments = {"", "#frag", "#a b", "#\xC3\xA4`<>", "#"};
  std::vector<std::string> inputs;
  std::uint32_t state = 12345;
  auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    state = state * 1103515245u + 12345u;
    return from[(state >> 16) % from.size()];
  };
  for (int i = 0; i < 400; ++i) {
    std::string input =
        pick(schemes) + ":" + pick(authorities) + pick(paths) + pick(queries) + pick(fragments);
    if (i % 37 == 0)
      input = "  \t" + input + " \n";
    if (i % 41 == 0)
      input.insert(input.size() / 2, "\t");
    inputs.push_back(input);
  }
  return inputs;
}

const char* const kNodeScript = R"js(
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((input) => {
  try {
    const u = new URL(input);
    return {href: u.href, protocol: u.protocol, username: u.username, password: u.password,
            hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search,
            hash: u.hash};
  } catch (e) {
    return {failure: true};
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
)js";

json ours(const std::string& input) {
  auto url = Url::parse(input);
  if (!url)
    return {{"failure", true}};
  auto non_empty = [](const std::optional<std::string>& part, const char* mark) {
    return part && !part->empty() ? mark + *part : std::string();
  };
  return {{"href", url->href()},
          {"protocol", url->scheme() + ":"},
          {"username", url->username()},
          {"password", url->password()},
          {"hostname", url->host_str().value_or("")},
          {"port", url->port() ? std::to_string(*url->port()) : ""},
          {"pathname", url->path()},
          {"search", non_empty(url->query(), "?")},
          {"hash", non_empty(url->fragment(), "#")}};
}

TEST(UrlNodePeer, GeneratedInputsParseAsNodeParsesThem) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node is not installed; the comparison with Node's URL class is skipped";
  }
  auto dir = std::filesystem::temp_directory_path() /
             ("kestrano_url_node_peer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto inputs = generated_inputs();
  {
    std::ofstream(dir / "peer.js") << kNodeScript;
    std::ofstream(dir / "inputs.json") << json(inputs).dump();
  }
  std::string command = "node '" + (dir / "peer.js").string() + "' '" +
                        (dir / "inputs.json").string() + "' '" + (dir / "node.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "node.json");
  json node = json::parse(in);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(node.size(), inputs.size());

  int failures = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(ours(inputs[i]), node[i]) << "input: " << json(inputs[i]).dump();
    failures += node[i].contains("failure") ? 1 : 0;
  }
  // The generator makes both kinds.
  EXPECT_GT(failures, 10);
  EXPECT_LT(failures, 300);
}

}  // namespace
}  // namespace kestrano::url
