// What goes over the wire with Taylor UUCP, message by message, recorded by
// the relay between the two: the start-up messages and every command and
// reply of the 'g' link, in each direction, in both roles. Taylor UUCP has
// no whole-file check, so what it sees is the exchange it always had: the
// node offers the check's bit (0100) with its own and Taylor answers as it
// answers them without it; no command carries a check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_calls.h"
#include "proto/packet.h"

namespace {

const char* const kSocat = "/usr/bin/socat";

// The messages of one direction of a call: the framed start-up messages
// (NUL DLE text NUL), then the texts of the 'g' link's data packets that
// are no file data (the data of a file follows an S or E command up to its
// empty packet; every file in these calls is accepted).
std::vector<std::string> messages_of(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  for (; (at = bytes.find('\x10', at)) != std::string::npos; ++at) {
    if (at + 1 >= bytes.size()) break;
    unsigned char next = static_cast<unsigned char>(bytes[at + 1]);
    if (next >= 1 && next <= 9) break;  // a 'g' packet: the link has begun
    size_t end = bytes.find_first_of(std::string("\0\r\n", 3), at + 1);
    out.push_back(bytes.substr(at + 1, end - at - 1));
    at = end;
  }
  PacketReader reader;
  reader.largest = kPacketLargestData;
  std::vector<uint8_t> buffer(kPacketLargestData + 1);
  std::string message;
  bool in_file = false;
  int expected = 1;
  for (; at < bytes.size();) {
    int want = packet_wanted(reader);
    if (at + static_cast<size_t>(want) > bytes.size()) break;
    uint8_t* piece = reader.position == PacketReader::kDataDue ? buffer.data() + reader.data_have : buffer.data();
    std::string copy = bytes.substr(at, static_cast<size_t>(want));
    std::memcpy(piece, copy.data(), copy.size());
    at += static_cast<size_t>(want);
    PacketFields fields{};
    int code = packet_take(reader, piece, &fields, buffer.data());
    if (code != kPacketData || fields.x != expected) continue;  // a control packet, or one sent again
    expected = (expected + 1) & 7;
    if (in_file) {
      in_file = fields.length != 0;
      continue;
    }
    std::string text(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(fields.length));
    size_t zero = text.find('\0');
    message += text.substr(0, zero);
    if (zero == std::string::npos) continue;
    out.push_back(message);
    in_file = message.size() > 1 && (message[0] == 'S' || message[0] == 'E') && message[1] == ' ';
    message.clear();
  }
  return out;
}

// The temp field of an S or E command (field 5) may name the file with
// the moment it was written: shown as TEMP.
std::vector<std::string> without_times(std::vector<std::string> messages) {
  for (std::string& m : messages) {
    if (m.size() < 2 || (m[0] != 'S' && m[0] != 'E') || m[1] != ' ') continue;
    size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) at = m.find(' ', at + 1);
    if (at == std::string::npos) continue;
    size_t end = m.find(' ', at + 1);
    m.replace(at + 1, end == std::string::npos ? std::string::npos : end - at - 1, "TEMP");
  }
  return messages;
}

class TaylorWire : public e2e::NeighbourTest {
 protected:
  // A relay that records the call (the node on its first port) joined to
  // what listens on `port`.
  void relay_to(int port) {
    relay = std::make_unique<harness::Process>(
        std::vector<std::string>{harness::bin("proto_faulty_line"), "0", "0", "--ready", tmp / "ready", "--record",
                                 tmp / "wire", "--limit", "120"},
        harness::Env{});
    ports = harness::wait_for_ports(tmp / "ready", 2, 10);
    ASSERT_EQ(ports.size(), 2u);
    joint = std::make_unique<harness::Process>(
        std::vector<std::string>{kSocat, "TCP:127.0.0.1:" + std::to_string(ports[1]),
                                 "TCP:127.0.0.1:" + std::to_string(port)},
        harness::Env{});
  }
  void finish() {
    relay->wait(20);
    joint->wait(10);
    from_node = shown(messages_of(harness::read_file(tmp / "wire.ab")));
    to_node = shown(messages_of(harness::read_file(tmp / "wire.ba")));
  }
  void queue_work() {
    harness::make_dirs(node->root() + "/home/user");
    harness::write_file(node->root() + "/home/user/notes", std::string(300, 'n'));
    ASSERT_EQ(node->command("uucp", {"C:\\home\\user\\notes", "taylor!~/notes"}).status, 0);
    ASSERT_EQ(node->send_mail({"taylor!bob"}, "Subject: hi\n\nhello\n").status, 0);
    ASSERT_EQ(taylor->queue_file("back", std::string(200, 'b')).status, 0);
  }
  // The messages with the test's temporary directory as TMP and the
  // times of the temp names as TEMP.
  std::vector<std::string> shown(std::vector<std::string> messages) const {
    for (std::string& m : messages)
      for (size_t at; (at = m.find(tmp.path())) != std::string::npos;) m.replace(at, tmp.path().size(), "TMP");
    return without_times(messages);
  }
  std::unique_ptr<harness::Process> relay, joint;
  std::vector<int> ports;
  std::vector<std::string> from_node, to_node;
};

TEST_F(TaylorWire, NodeCallingTaylorSaysWhatItAlwaysSaid) {
  queue_work();
  relay_to(taylor->answer(90));
  harness::Result r = node->start({"-r1", "-staylor"}, "tcp:127.0.0.1:" + std::to_string(ports[0]))->wait(90);
  taylor->wait_answer(10);
  finish();
  ASSERT_EQ(r.status, 0) << diagnostics();
  // As before the check and giving way, but for their bits in the node's
  // first message (it said "-N07"); Taylor's answer ignores them. The mail
  // job goes on its user's behalf with one blank after rmail (it said
  // "uucp", "rmail  bob").
  const std::vector<std::string> node_said = {
      "Spcnode -N0307",
      "Ug",
      "S D.taylor0001 ~/notes user - TEMP 0666 \"\" 0x12c",
      "E D.taylor0002 D.pcnode0002 user - TEMP 0666 \"\" 0x84 rmail bob",
      "H",
      "SY",
      "CY",
      "HY"};
  const std::vector<std::string> taylor_said = {
      "Shere=taylor", "ROKN047", "Pg", "SY", "CY", "EY", "CY", "HN",
      "S TMP/taylor/pub/out-back ~/back root -Cd TEMP 0644 \"\" 0xc8", "H", "HY"};
  EXPECT_EQ(from_node, node_said) << diagnostics();
  EXPECT_EQ(to_node, taylor_said) << diagnostics();
}

TEST_F(TaylorWire, TaylorCallingTheNodeHearsWhatItAlwaysHeard) {
  queue_work();
  auto run = node->start({"-r0"}, "listen:127.0.0.1:0");
  int port = node->listening_port();
  ASSERT_GT(port, 0);
  // Here the node is on the relay's first port: what it sends is "from_node".
  relay = std::make_unique<harness::Process>(
      std::vector<std::string>{harness::bin("proto_faulty_line"), "0", "0", "--ready", tmp / "ready", "--record",
                               tmp / "wire", "--limit", "120"},
      harness::Env{});
  ports = harness::wait_for_ports(tmp / "ready", 2, 10);
  ASSERT_EQ(ports.size(), 2u);
  joint = std::make_unique<harness::Process>(std::vector<std::string>{kSocat, "TCP:127.0.0.1:" + std::to_string(port),
                                                                      "TCP:127.0.0.1:" + std::to_string(ports[0])},
                                             harness::Env{});
  taylor->call(ports[1], 60);
  harness::Result r = run->wait(60);
  finish();
  ASSERT_EQ(r.status, 0) << diagnostics();
  // Byte for byte as before the check, but for the mail job's user and
  // its one blank after rmail (it said "uucp", "rmail  bob").
  const std::vector<std::string> node_said = {"Shere=pcnode",
                                              "ROKN07",
                                              "Pg",
                                              "SY",
                                              "CY",
                                              "HN",
                                              "S D.taylor0001 ~/notes user - TEMP 0666 \"\" 0x12c",
                                              "E D.taylor0002 D.pcnode0002 user - TEMP 0666 \"\" 0x84 rmail bob",
                                              "H",
                                              "HY"};
  const std::vector<std::string> taylor_said = {"Staylor -R -N047",
                                                "Ug",
                                                "S TMP/taylor/pub/out-back ~/back root -Cd TEMP 0644 \"\" 0xc8",
                                                "H",
                                                "SY",
                                                "CY",
                                                "EY",
                                                "CY",
                                                "HY",
                                                "HY"};
  EXPECT_EQ(from_node, node_said) << diagnostics();
  EXPECT_EQ(to_node, taylor_said) << diagnostics();
}

}  // namespace
