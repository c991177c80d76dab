// Receiving files and switching roles.
#pragma once

// The transfers of a call begin with nothing of an earlier call's: no file
// being received or sent, no job of an E command, no held files.
void begin_transfers();
char start_slave_link();  // 'F' or 0
char rfile();             // 'D', 'C', 'A' or 0
char receive_blocks();    // 'D', 'F' or 0
char switch_modes();      // 'G', 'Y' or 0
char answer_hangup();     // 'B', 'Y' or 0
char close_link();        // 'P'
