// Program entry and settings: the shared records of a run.
#pragma once
#include <cstdint>

#include "platform/dos.h"

// One text per environment variable, read once at start-up and not
// changed after it.
struct Settings {
  const char* name;
  const char* maildir;
  const char* confdir;
  const char* spooldir;
  const char* pubdir;
  const char* tempdir;
  const char* domain;
  const char* nodename;
  const char* mailserv;
  const char* device;
  const char* speed;
  const char* loginname;
  const char* loginpass;
  const char* maxdebug;  // the highest debug level a caller may ask for; empty: the default
  const char* maxtrace;  // the bytes a caller's trace may add to the log per call; empty: the default
  const char* gwindow;  // 'g' window and packet size limits ("": the defaults)
  const char* gpacket;
};

// Sizes of the fixed buffers of a run (each includes the terminator).
constexpr int kJoinedPathSize = 64;   // a joined path: 63 characters
constexpr int kSavedDirSize = 80;     // the saved current directory: 79
constexpr int kRemoteNameSize = 20;   // 19 characters
// -s keeps a neighbour's name as far as the systems line's is kept: 19
// characters (only spool names keep 7, and tell names apart by the owners'
// rule).
constexpr int kWantedSystemSize = kRemoteNameSize;
constexpr int kProtoFieldSize = 6;    // 5 characters
constexpr int kWorkNameSize = 13;     // a DOS 8.3 name
constexpr int kXferTextSize = 132;    // send_source, send_local, ... : 131
constexpr int kXferBufferSize = 4097;  // send_buffer, recv_buffer: the largest packet and a zero

// The line a call goes over. At start the settings DEVICE and SPEED; in the
// master role each systems line taken over replaces them with its own:
// its device, and its field 4, which is the speed of a direct line or what
// a Hayes modem dials.
struct CallLine {
  const char* device;
  const char* speed;
  const char* dial_string;
};

// The per-run state.
struct Session {
  DosFile* log_stream;
  DosFile* syslog_stream;
  int16_t role;        // 1 = master, anything else = slave
  int16_t debuglevel;  // logmsg writes a line when its level < debuglevel
  int16_t xfer_handle;  // file being sent or received, -1 = none
  DosFile* work_stream;  // open C. work file (or X. job file), none = nullptr
  char wanted_system[kWantedSystemSize];  // "any", "all" or a system name
  DosFile* systems_stream;
  char state;  // current letter of the innermost state machine
  char remote_name[kRemoteNameSize];
  CallLine call;

  char proto_field[kProtoFieldSize];  // protocol letter asked for / chosen
  // The neighbour's "-N" bits (local/features.h) as agreed in this call's
  // start-up exchange; 0 when it announced none, or when this node did not
  // announce its own to it.
  int16_t peer_features;
  char work_name[kWorkNameSize];      // C. or X. file found by the scans

  // Sending (the file of the current C. line).
  char send_source[kXferTextSize];
  char send_local[kXferTextSize];
  char send_command[kXferTextSize];
  int16_t block_len;
  int16_t block_size;  // set by the protocol's pktopen
  uint8_t send_buffer[kXferBufferSize];

  // Receiving.
  char recv_local[kXferTextSize];
  uint8_t recv_buffer[kXferBufferSize];
};

extern Settings settings;
extern Session session;

// The three paths built at start: spooldir\LOGFILE, spooldir\SYSLOG,
// confdir\systems.
extern char log_path[kJoinedPathSize];
extern char syslog_path[kJoinedPathSize];
extern char systems_path[kJoinedPathSize];

const char* setting_or_default(const char* variable, const char* fallback);
// The settings from the environment; the spool, the public directory and
// the mailboxes' become the directories below which no link is followed
// (keep_links_out_of_own_dirs).
void read_settings();
// Names the spool, PUBDIR and MAILDIR of settings as the node's own
// directories: a file of a neighbour's, or one its data is written to, is
// never reached there through a symbolic link.
void keep_links_out_of_own_dirs();
// "%s\%s" into destination (kJoinedPathSize bytes). Returns 0, or -1 when the
// result does not fit (destination is then the empty text).
int join_path(char* destination, const char* directory, const char* file);
// The directories the node and its commands write to (SPOOLDIR, PUBDIR,
// MAILDIR, TEMPDIR, CONFDIR), made where they are missing (the news tree
// under the spool directory is made when the first batch arrives). Returns
// 0, or -1 when one cannot be made: one message on the error output, after
// the program's name, names each with its host path. *spool_made (when
// given) says whether the spool directory was made now. Then the kind of
// lock the spool offers is chosen for the run (local/lock.h): -1 too, with
// one line naming each kind's cause, when it offers none.
int make_node_directories(const char* program, bool* spool_made = nullptr);
// The beginning of a run: NAME and NODENAME checked, the three paths
// joined, LOGFILE and SYSLOG opened, options parsed, "Calling ..." logged and
// the systems file opened in the master role. Start-up failures end the
// program here with their statuses; on return the role loops may run.
void start_session(int argc, char** argv);
// The options into session (role, debuglevel, wanted_system), their
// defaults first. "--help" shows the usage text and ends the program with 0;
// a mistyped option or a stray argument ends it with the usage status.
void read_options(int argc, char** argv);
