// Directory listing of the plain files of one directory through the DOS
// find-first and find-next services; names are handed out in lower case.
#include "local/ndir.h"

#include <cstdio>
#include <cstring>

#include "local/host.h"

namespace {

constexpr uint16_t kNoMoreFiles = 18;
constexpr int kPatternSize = 128;  // directory path and "\*.*"

void set_transfer_area(DirHandle* handle) {
  DosRegs regs;
  regs.ax = 0x1A00;
  regs.buf = &handle->find_buffer;
  dos_intdos(&regs);
}

}  // namespace

DirHandle* open_dir(const char* path, uint16_t attributes) {
  char pattern[kPatternSize];
  int n = std::snprintf(pattern, sizeof pattern, "%s\\*.*", path);
  if (n < 0 || n >= kPatternSize) return nullptr;  // no such directory can be searched
  auto* handle = new DirHandle;
  set_transfer_area(handle);
  DosRegs regs;
  regs.ax = 0x4E00;
  regs.cx = attributes;  // plain files, and directories when asked
  regs.buf = pattern;
  dos_intdos(&regs);
  if (regs.carry && (regs.ax == 2 || regs.ax == 3)) {
    delete handle;
    return nullptr;
  }
  handle->pending = static_cast<int16_t>(regs.carry ? regs.ax : 0);
  std::memcpy(handle->tag, "DIR", 4);
  return handle;
}

DirEntry* read_dir(DirHandle* handle) {
  if (std::memcmp(handle->tag, "DIR", 4) != 0) assertion_stop(kNotAListing);
  int status = handle->pending;
  if (status == -1) {
    // The handle's own find record is made current again, so that another
    // listing opened meanwhile cannot take over this one.
    set_transfer_area(handle);
    DosRegs regs;
    regs.ax = 0x4F00;
    dos_intdos(&regs);
    status = regs.carry ? regs.ax : 0;
  }
  handle->pending = -1;
  if (status == kNoMoreFiles) return nullptr;
  if (status != 0) assertion_stop(kListingFault);
  const char* found = handle->find_buffer.name;
  size_t i = 0;
  for (; i < sizeof handle->entry.name - 1 && found[i]; ++i) {
    char c = found[i];
    handle->entry.name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  handle->entry.name[i] = '\0';
  return &handle->entry;
}

void close_dir(DirHandle* handle) {
  std::memcpy(handle->tag, "XXX", 4);
  delete handle;
}

namespace {

// Days since 1970-01-01 of a civil date.
long days_from_civil(long y, long m, long d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

long seconds_of(long year, long month, long day, long hour, long minute, long second) {
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

long entry_age(const DosFindRecord& r) {
  DosTime now;
  dos_localtime(&now);
  long written = seconds_of(1980 + (r.date >> 9), (r.date >> 5) & 15, r.date & 31, r.time >> 11, (r.time >> 5) & 63,
                            (r.time & 31) * 2);
  long age = seconds_of(now.year, now.month, now.day, now.hour, now.minute, now.second) - written;
  return age > 0 ? age : 0;
}
