#pragma once
// What the tests see of the database fixture: its statement and login log
// (JSON lines) and its control file. Both paths come from the environment
// that the driver script sets: KORVAN_DB_LOG and KORVAN_DB_CONTROL.
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"

struct LogEvent {
  std::string event;  // "login", "sql", "rpc", "drop"
  std::string login;
  std::string database;
  std::string sql;
  std::string outcome;     // sql: "ok", "error", "dropped", "ignored"
  bool success = false;    // login
  std::string encryption;  // login: what ran inside TLS, "none", "login" or "full"
  std::string declaration;  // rpc: the parameters' declaration, "@P1 varchar(255),@P2 int"
};

class FixtureServer {
 public:
  FixtureServer();
  // Events logged after the last Mark (all of them before the first).
  std::vector<LogEvent> EventsSinceMark() const;
  std::vector<LogEvent> Logins() const;
  std::vector<std::string> Statements() const;
  void Mark();
  // Replaces the control file in one step; "{}" clears every cue.
  void Cue(const std::string& json) const;
  // Every byte the fixture received from clients so far (KORVAN_DB_CAPTURE).
  std::string Captured() const;

 private:
  std::string log_, control_, capture_;
  std::size_t mark_ = 0;
};

// Records every message box shown while it lives. In the Windows build it
// also closes each box, which would otherwise wait for a click.
class MessageBoxes {
 public:
  MessageBoxes();
  ~MessageBoxes();
  std::vector<std::string> Texts() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
