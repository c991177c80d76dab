// Shared set-up of the connection tests: the emulated machine's COM1 wired
// to a loopback listener, the fast clock, a log file in a temporary
// directory, and the session records as a run starts them.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "connect/chat.h"
#include "connect/handshake.h"
#include "connect/systems.h"
#include "line/line.h"
#include "local/entry.h"
#include "local/host.h"
#include "platform/dos.h"
#include "support/connect_peer.h"
#include "support/harness.h"

namespace connect_test {

using connect_peer::expect;
using connect_peer::framed;
using connect_peer::hold;
using connect_peer::ScriptedPeer;
using connect_peer::Step;

inline connect_peer::Listener& listener() { return connect_peer::wired_listener(); }

// Names the cases of a parameterised test after their `name` field.
template <class Case>
std::string param_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}


class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener();
    log_path_ = dir / "LOGFILE";
    session.log_stream = dos_fopen(log_path_.c_str(), "a", 't');
    session.role = 1;
    session.debuglevel = 20;  // every trace but the line's polls
    session.work_stream = nullptr;
    snprintf(session.remote_name, sizeof session.remote_name, "%s", "abc");
    snprintf(session.proto_field, sizeof session.proto_field, "%s", "g");
    snprintf(session.wanted_system, sizeof session.wanted_system, "%s", "all");
    systems_file_ = dir / "systems";
    snprintf(systems_path, sizeof systems_path, "%s", systems_file_.c_str());
    settings.spooldir = dir.path().c_str();  // where the neighbours' locks are
    settings.nodename = "here";
    settings.device = "COM1";
    settings.speed = "9600";
    session.call = {settings.device, settings.speed, ""};
    settings.loginname = "";
    settings.loginpass = "";
    settings.maxdebug = "";
    settings.maxtrace = "";
    call_line_open = false;
  }
  void TearDown() override {
    line_close();
    dos_fclose(session.log_stream);
    session.log_stream = nullptr;
  }

  // Lets the bytes queued for sending go out (a delay of 2 lasts at least
  // one whole second), closes the line and keeps DTR low long enough for
  // the wire to hang up before the next test calls.
  void settle() {
    line_delay(2);
    line_close();
    line_delay(1);
  }
  // The log as text (the file is written with DOS line ends).
  std::string log() {
    dos_fflush(session.log_stream);
    std::string text = harness::read_log(log_path_), lines;
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
  }
  void write_systems(const std::string& text) { harness::write_file(systems_file_, text); }
  // Takes a systems line over as next_system would (fields split in place).
  void load_line(const std::string& text) {
    snprintf(sysline.text, sizeof sysline.text, "%s", text.c_str());
    sysline.count = static_cast<int16_t>(split_words(sysline.text, sysline.fields, kSysMaxFields));
    take_call_line();
  }

  harness::TempDir dir;
  std::string log_path_;
  std::string systems_file_;
};

}  // namespace connect_test
