// The 'g' protocol engine: window of 3, sequence numbers modulo 8.
#pragma once
#include <cstdint>

int gpktopen();
int gpktclose();
int gpktsend(const uint8_t* data, int length, int is_message);
int gpktget(uint8_t* buffer, int* length);
