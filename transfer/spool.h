// Spool naming, work files and the spool scans.
#pragma once

// "%c.%.7s%04ld" into destination (kXferTextSize bytes).
void spool_name(char* destination, char kind, const char* system, long sequence);
char scandir();   // 'S', 'Q', 'Y' or 'A'
bool dscandir();  // true: work_name holds an X. file of remote_name
