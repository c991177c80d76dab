// Chat scripts and the Hayes dialler.
#pragma once

constexpr int kExpectWindow = 300;

char callup();  // 'P', 'G' or 'Y'; 'A' when the port is not wired
int dial();  // 0 connected, -1 failed
// 0 when the wanted text came, -1 when it did not (a character not within
// the seconds, or the window full).
int expect_string(const char* wanted, int seconds);
// secret: the text is a send field (shown as asterisks in the trace).
void send_string(const char* text, bool secret);
// Sends text with its escapes; true when it ended in \c (no carriage return).
bool send_escaped(const char* text);
// send_string, then expect_string: its result.
int send_expect(const char* text, const char* wanted, int seconds);

// True from the moment callup (directly or through dial) opens the line of
// a master call until the call's line is closed again; session_end skips
// the closing exchange of a call whose line was never opened.
extern bool call_line_open;

// Writes one asterisk per character of text into out (size bytes, always
// terminated): how every trace shows a send text.
void mask_text(char* out, int size, const char* text);
// An expect field as the trace shows it: expected texts in full, the
// alternate sends between them (every second '-'-separated part) masked.
void mask_expect_field(char* out, int size, const char* field);
