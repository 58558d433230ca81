// For tests only (never part of the program): serves the application's asset protocol and page-
// command bridge on a loopback HTTP port, so that a real browser (headless Chromium) runs the
// program's pages against the real commands.
//
// GET /<key> answers with the asset table's file and the pages' content-security policy; an HTML
// page asked for under the server's own origin (http://127.0.0.1:<port>) gets the shell's injected
// scripts (bridge with the HTTP transport, page-script interface, plugins' scripts) as one inline
// script at the start of its head, its hash added to the policy. POST /__kestrano/invoke takes
// {"cmd", "args"} and answers {"ok": value} or {"error": text}; its Origin header decides the page's
// origin, so a page of any other origin (http://localhost:<port> included) is refused like a
// remote page in a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "shell/app.h"

namespace kestrano::shell::testing {

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 on a free port.
  explicit LoopbackServer(AppHandle app, std::string window_label = "loopback");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", the origin of the program's pages here.
  std::string origin() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace kestrano::shell::testing
