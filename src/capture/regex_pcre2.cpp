// PCRE2 engine: UTF and UCP mode, "$" only at the very end, line feed as the only newline. Tests
// run the DFA matcher: the patterns never need captures, and it keeps the time of a test
// proportional to the title's length instead of backtracking through nested stars.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "capture/regex.h"

namespace kestrano::capture::regex_engines {
namespace {

class Pcre2Regex final : public Regex::Compiled {
 public:
  Pcre2Regex(pcre2_code* code, std::size_t pattern_size)
      : code_(code), workspace_size_(std::max<std::size_t>(1000, 8 * pattern_size + 64)) {}
  ~Pcre2Regex() override { pcre2_code_free(code_); }
  Pcre2Regex(const Pcre2Regex&) = delete;
  Pcre2Regex& operator=(const Pcre2Regex&) = delete;

  bool is_match(std::string_view text) const override {
    // Match data and workspace are per call, so one compiled pattern serves several threads.
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    if (data == nullptr)
      base::fatal("Bug: cannot allocate PCRE2 match data");
    std::size_t workspace_size = workspace_size_;
    int rc = 0;
    for (;;) {
      std::vector<int> workspace(workspace_size);
      rc = pcre2_dfa_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                           PCRE2_NO_UTF_CHECK, data, nullptr, workspace.data(), workspace.size());
      if (rc != PCRE2_ERROR_DFA_WSSIZE || workspace_size > (std::size_t{1} << 24))
        break;
      workspace_size *= 2;
    }
    pcre2_match_data_free(data);
    if (rc >= 0)
      return true;
    if (rc == PCRE2_ERROR_NOMATCH)
      return false;
    PCRE2_UCHAR message[256] = {};
    pcre2_get_error_message(rc, message, sizeof message);
    base::fatal(
        base::cat("Bug: regular-expression test failed: ", reinterpret_cast<const char*>(message)));
  }

 private:
  pcre2_code* code_;
  std::size_t workspace_size_;
};

}  // namespace

base::Result<std::shared_ptr<const Regex::Compiled>, std::string> compile_pcre2(
    std::string_view pattern) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr)
    base::fatal("Bug: cannot allocate a PCRE2 compile context");
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C,
                    &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    PCRE2_UCHAR message[256] = {};
    pcre2_get_error_message(error_code, message, sizeof message);
    return base::unexpected(
        base::cat(reinterpret_cast<const char*>(message), " at offset ", error_offset));
  }
  return std::shared_ptr<const Regex::Compiled>(std::make_shared<Pcre2Regex>(code, pattern.size()));
}

}  // namespace kestrano::capture::regex_engines
