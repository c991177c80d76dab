// Notices asked for with a file (see notify.h).
#include "transfer/notify.h"

#include <cstdio>
#include <cstring>

#include "local/log.h"
#include "local/names.h"

namespace {

constexpr int kMaxNotices = 64;  // of one run; a call brings a few
StoredNotice notices[kMaxNotices];
int notice_count = 0;

// A name of this node's users: name bytes, none of an address or a path.
bool is_local_user(const char* user) {
  if (user[0] == '\0' || std::strlen(user) >= sizeof notices[0].user) return false;
  for (const char* p = user; *p != '\0'; ++p)
    if (!is_name_byte(*p) || std::strchr("!@%/\\:", *p) != nullptr) return false;
  return true;
}

}  // namespace

bool asks_for_notice(const char* options) { return std::strchr(options, 'n') != nullptr; }

void note_stored_notice(const char* user, const char* sender, const char* asked, const char* stored) {
  if (!is_local_user(user)) {
    logmsg(kLogCall, "no notice of %s to \"%s\": not a user of this node", stored, user);
    return;
  }
  if (notice_count == kMaxNotices) {
    logmsg(kLogCall, "no notice of %s to %s: %d notices wait already", stored, user, kMaxNotices);
    return;
  }
  StoredNotice& n = notices[notice_count++];
  std::snprintf(n.user, sizeof n.user, "%s", user);
  std::snprintf(n.sender, sizeof n.sender, "%s", sender);
  std::snprintf(n.neighbour, sizeof n.neighbour, "%s", session.remote_name);
  std::snprintf(n.asked, sizeof n.asked, "%s", asked);
  std::snprintf(n.stored, sizeof n.stored, "%s", stored);
}

int take_stored_notices(StoredNotice* out, int max) {
  int count = notice_count < max ? notice_count : max;
  for (int i = 0; i < count; ++i) out[i] = notices[i];
  notice_count = 0;
  return count;
}
