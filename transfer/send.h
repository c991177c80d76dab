// Sending the files of a work file.
#pragma once

// A call starts with nothing of an earlier call's sending: no line of a
// work file read ahead, no job carried with a file.
void begin_sending();
char start_master_link();  // 'B' or 'A'
char send_next_file();     // 'D', 'B', 'A' or 0
char send_blocks();        // 'Z' or 0
char finish_sending();     // 'F' or 0
int getfile();             // 0 a line taken, -1 at the end of the work file
int read_block();          // bytes read into send_buffer, 0 at the end, -1 failed
