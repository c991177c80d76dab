// The settings of the node that the job tests and the job benchmark run as:
// pcnode, mail server gateway, its drive laid out as \spool, \conf, \mail
// and \tmp, with jobs from nodea.
#pragma once
#include <cstdio>

#include "local/entry.h"

inline void use_jobs_settings() {
  settings = Settings{};
  settings.spooldir = "\\spool";
  settings.confdir = "\\conf";
  settings.maildir = "\\mail";
  settings.tempdir = "\\tmp";
  settings.domain = "pcnode.uucp";
  settings.nodename = "pcnode";
  settings.mailserv = "gateway";
  keep_links_out_of_own_dirs();
  session = Session{};
  snprintf(session.remote_name, sizeof session.remote_name, "nodea");
}
