// Receiving files and switching roles.
#pragma once

char start_slave_link();  // 'F' or 0
char rfile();             // 'D', 'C', 'A' or 0
char receive_blocks();    // 'D', 'F' or 0
char switch_modes();      // 'G', 'Y' or 0
char answer_hangup();     // 'B', 'Y' or 0
char close_link();        // 'P'
