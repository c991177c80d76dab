// 'g' packet framing: header, checksum, resumable reader.
#pragma once
#include <cstdint>

enum PacketType : int {
  kPacketData = 0,
  kPacketClose = 1,
  kPacketNak = 2,
  kPacketSrej = 3,
  kPacketAck = 4,
  kPacketInitC = 5,
  kPacketInitB = 6,
  kPacketInitA = 7,
};
// packet_read results besides the packet types above.
constexpr int kPacketBad = 10;
constexpr int kPacketNothing = 11;
constexpr int kPacketBadSize = -5;

constexpr int kPacketDataSize = 64;

uint16_t packet_checksum(const uint8_t* data, int n);
void packet_write(int type, int y, int x, int length, const uint8_t* block);
// buffer: 65 bytes.
int packet_read(int* y, int* x, int* length, uint8_t* buffer);
// Clears the reader's position (start seen, data pending).
void packet_reset_reader();
// Seconds packet_read waits for each piece (the engine's read_timeout).
extern int16_t read_timeout;
