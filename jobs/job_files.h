// Small file services shared by the job handlers.
#pragma once

// True when a file of that name can be opened for reading.
bool file_exists(const char* path);

// True when the file name (no directory part) is a DOS device in every
// directory: CON, NUL, PRN, AUX, CLOCK$, COM1-9, LPT1-9, with any extension.
// A neighbour's job must not make the node read the console or write mail
// to a printer.
bool names_a_device(const char* name);
