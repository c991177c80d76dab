// Chat scripts and the Hayes dialler.
#pragma once

constexpr int kExpectWindow = 300;

char callup();  // 'P', 'G' or 'Y'
int dial();     // 1 connected, 0 failed
int expect_string(const char* wanted, int seconds);
// secret: the text is a send field (shown as asterisks in the trace).
void send_string(const char* text, bool secret);
int send_escaped(const char* text);
int send_expect(const char* text, const char* wanted, int seconds);
