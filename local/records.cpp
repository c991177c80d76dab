// The shared records of a run and the three paths built at start.
#include "local/entry.h"

Settings settings;
Session session;

char log_path[kJoinedPathSize];
char syslog_path[kJoinedPathSize];
char systems_path[kJoinedPathSize];
