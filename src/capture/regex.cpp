#include "capture/regex.h"

#include "base/utf.h"

namespace kestrano::capture {

Regex::Engine Regex::default_engine() {
#if KESTRANO_HAVE_PCRE2
  return Engine::Pcre2;
#else
  return Engine::StdWide;
#endif
}

bool Regex::engine_available(Engine engine) {
#if KESTRANO_HAVE_PCRE2
  (void)engine;
  return true;
#else
  return engine == Engine::StdWide;
#endif
}

base::Result<Regex, std::string> Regex::compile(std::string_view pattern) {
  return compile(pattern, default_engine());
}

base::Result<Regex, std::string> Regex::compile(std::string_view pattern, Engine engine) {
  if (base::find_invalid_utf8(pattern))
    return base::unexpected(std::string("pattern is not UTF-8"));
  if (!engine_available(engine)) {
    return base::unexpected(std::string("regular-expression engine not available"));
  }
  base::Result<std::shared_ptr<const Compiled>, std::string> compiled =
      base::unexpected(std::string());
  switch (engine) {
    case Engine::Pcre2:
#if KESTRANO_HAVE_PCRE2
      compiled = regex_engines::compile_pcre2(pattern);
#endif
      break;
    case Engine::StdWide:
      compiled = regex_engines::compile_std_wide(pattern);
      break;
  }
  if (!compiled)
    return base::unexpected(std::move(compiled).error());
  return Regex(std::string(pattern), std::move(compiled).value());
}

bool Regex::is_match(std::string_view text) const {
  if (!base::find_invalid_utf8(text))
    return compiled_->is_match(text);
  return compiled_->is_match(base::utf8_lossy(text));
}

}  // namespace kestrano::capture
