/*
 * Drives Taylor UUCP's programs from a private directory that holds their configuration, spool,
 * logs and delivered mail. The constructor lays the directory out; the queueing methods put work
 * in the spool without starting a call, and a later call or answer moves it. A call rewrites the
 * sys file for its port and runs uucico to the end, while an answer runs in the background in
 * answering_ until wait_answer collects it. Received jobs wait for run_jobs, after which the
 * mailbox and news files can be read. When the tests run as root, files written here must be
 * handed to the uucp user before a program needs them.
 */
#include "e2e/e2e_taylor.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace e2e {

namespace {

const char* const kUucico = "/usr/lib/uucp/uucico";
const char* const kUux = "/usr/bin/uux";
const char* const kUucp = "/usr/bin/uucp";
const char* const kUuxqt = "/usr/sbin/uuxqt";

// Run as root, the neighbour's programs switch to the uucp user, so its
// directory must be that user's (and reachable through the test's own
// temporary directory).
void chown_tree(const std::string& dir, uid_t uid, gid_t gid) {
  // The recursive iterator does not yield the directory it starts from, so that one is changed
  // first.
  chown(dir.c_str(), uid, gid);
  for (auto& e : fs::recursive_directory_iterator(dir)) chown(e.path().c_str(), uid, gid);
}

// For /tmp/x/taylor this opens /tmp/x and stops at /tmp. Without search permission on the parents,
// the uucp user could not reach its own directory.
void open_parents(const std::string& dir) {
  for (fs::path p = fs::path(dir).parent_path(); p != p.root_path() && p != "/tmp"; p = p.parent_path())
    chmod(p.c_str(), 0755);
}

// The port lines of its sys file: a call over TCP, or a direct line.
std::string tcp_port(int port) {
  return "port type tcp\nport service " + std::to_string(port) + "\naddress 127.0.0.1\n";
}

std::string direct_port(const std::string& device) {
  return "port type direct\nport device " + device + "\nport speed 115200\n";
}

void write_script(const std::string& path, const std::string& body) {
  harness::write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

}  // namespace

// Looks at uucico and uux only, for execute permission.
bool taylor_installed() { return access(kUucico, X_OK) == 0 && access(kUux, X_OK) == 0; }

Taylor::Taylor(const std::string& dir, const TaylorSetup& setup) : dir_(dir), setup_(setup) {
  for (const char* sub : {"spool", "pub", "lock", "bin", "mail", "news"}) harness::make_dirs(dir_ + "/" + sub);
  write_config();
  // The queueing programs need to know the peer before any call is made, so a sys file is written
  // now. Port 0 is a placeholder that call_through replaces.
  write_sys(tcp_port(0));
  harness::write_file(dir_ + "/passwd", setup_.peer_login + " " + setup_.peer_password + "\n");
  // The configuration names these three files, so they exist even though nothing is set in them.
  harness::write_file(dir_ + "/port", "");
  harness::write_file(dir_ + "/dial", "");
  harness::write_file(dir_ + "/call", "");
  // Absolute program paths: the job runner gives its commands no PATH.
  write_script(dir_ + "/bin/rmail",
               "t=" + dir_ + "/mail/.in.$$\n/bin/cat > $t\n"
               "for u in \"$@\"; do /bin/cat $t >> " + dir_ + "/mail/\"$u\"; done\n/bin/rm -f $t\n");
  // One target needs no temporary copy. rmail above keeps one because its input can be read only
  // once but is appended to the mailbox of each recipient.
  write_script(dir_ + "/bin/rnews", "/bin/cat >> " + dir_ + "/news/batches\n");
  // Last, so that the change of owner covers everything written above.
  give_to_uucp_user();
}

void Taylor::write_config() const {
  std::string c = "nodename " + setup_.nodename + "\n";
  for (const char* key : {"spool", "pubdir", "lockdir"}) {
    // The directory names are shorter than their keywords: pubdir points to pub and lockdir to
    // lock.
    std::string sub = std::string(key) == "pubdir" ? "pub" : std::string(key) == "lockdir" ? "lock" : "spool";
    c += std::string(key) + " " + dir_ + "/" + sub + "\n";
  }
  c += "logfile " + dir_ + "/Log\nstatfile " + dir_ + "/Stats\ndebugfile " + dir_ + "/Debug\n";
  for (const char* file : {"sys", "port", "dial", "passwd", "call"}) {
    // sys becomes sysfile and passwd becomes passwdfile; the file itself keeps the short name.
    std::string key = std::string(file) == "sys" ? "sysfile" : std::string(file) + "file";
    c += key + " " + dir_ + "/" + file + "\n";
  }
  harness::write_file(config(), c);
}

// Replaces the whole file, so each call starts from the setup plus the one port it is given.
void Taylor::write_sys(const std::string& port) const {
  std::string s = "system " + setup_.peer + "\n";
  s += "called-login " + setup_.peer_login + "\n";
  s += "protocol g\n";
  // A zero leaves the line out, so Taylor's own default applies.
  if (setup_.window) s += "protocol-parameter g window " + std::to_string(setup_.window) + "\n";
  if (setup_.packet) s += "protocol-parameter g packet-size " + std::to_string(setup_.packet) + "\n";
  s += "time any\n";
  s += port;
  s += "chat " + setup_.chat + "\n";
  // The chat's \L and \P stand for these two values.
  s += "call-login " + setup_.call_login + "\ncall-password " + setup_.call_password + "\n";
  // Only these two commands are run for the peer, and they are found in the directory of the small
  // scripts, not among the system's programs.
  s += "commands rmail rnews\ncommand-path " + dir_ + "/bin\n";
  s += "local-send /\nremote-send /\nlocal-receive /\nremote-receive " + setup_.receive_dirs + "\n";
  harness::write_file(dir_ + "/sys", s);
}

// Must follow each write into the directory: a file made by root belongs to root until then. For
// another user only the modes are set, and without a uucp account the owners stay as they are.
void Taylor::give_to_uucp_user() const {
  open_parents(dir_);
  // Files a neighbour sends go only to directories open to everyone, like
  // the usual uucppublic.
  chmod((dir_ + "/pub").c_str(), 01777);
  if (geteuid() != 0) return;
  if (const passwd* pw = getpwnam("uucp")) chown_tree(dir_, pw->pw_uid, pw->pw_gid);
}

harness::Result Taylor::run(const std::vector<std::string>& argv, const std::string& input,
                            double seconds) const {
  return harness::run(argv, {}, seconds, dir_, input);
}

// The lone "-" makes uux take the job's input from its own standard input, and -r only queues the
// job, so it waits in the spool for the next call or answer.
harness::Result Taylor::queue_mail(const std::string& user, const std::string& message) const {
  return run({kUux, "-I", config(), "-r", "-", setup_.peer + "!rmail " + user}, message, 20);
}

harness::Result Taylor::queue_job(const std::string& command, const std::string& input) const {
  return run({kUux, "-I", config(), "-r", "-", setup_.peer + "!" + command}, input, 20);
}

harness::Result Taylor::send_to_user(const std::string& name, const std::string& content,
                                     const std::string& user) const {
  std::string path = dir_ + "/pub/" + name;
  harness::write_file(path, content);
  // The file was just written by the test's user, so it changes owner before uuto has to read it.
  give_to_uucp_user();
  return run({"/usr/bin/uuto", "-I", config(), "-r", path, setup_.peer + "!" + user}, "", 20);
}

harness::Result Taylor::queue_news(const std::string& batch) const {
  return run({kUux, "-I", config(), "-r", "-", setup_.peer + "!rnews"}, batch, 20);
}

harness::Result Taylor::queue_file(const std::string& name, const std::string& content) const {
  // The out- prefix keeps the source apart from a file of the same name that the node sends back,
  // which public_file reads.
  std::string path = dir_ + "/pub/out-" + name;
  harness::write_file(path, content);
  give_to_uucp_user();
  // -C copies the file into the spool now, so a later change to the source does not alter what is
  // sent. In the target, ~ is the peer's public directory.
  return run({kUucp, "-I", config(), "-r", "-C", path, setup_.peer + "!~/" + name}, "", 20);
}

int Taylor::answer(double seconds) {
  std::string port_file = dir_ + "/../answer.port";
  // An old port file would be read at once as the port of the new listener.
  fs::remove(port_file);
  // The limit is passed in whole seconds, cut down: 1.5 becomes 1.
  answering_ = std::make_unique<harness::Process>(
      std::vector<std::string>{harness::bin("e2e_serve"), port_file, std::to_string(int(seconds)), kUucico,
                               "-l", "-q", "-I", config(), "-x", setup_.debug ? "all" : "0"},
      harness::Env{}, dir_);
  return harness::wait_for_port(port_file, 10);
}

// With no answer started the result is a default one. The process is dropped after the wait, so a
// second wait gives the default as well.
harness::Result Taylor::wait_answer(double seconds) {
  harness::Result r = answering_ ? answering_->wait(seconds) : harness::Result{};
  answering_.reset();
  return r;
}

// The device arrives as $0 and the uucico command as "$@", so neither needs quoting in the script.
// exec replaces the shell, so wait_answer deals with uucico itself. Returns without waiting for
// the line to be ready.
void Taylor::answer_on(const std::string& device) {
  // The shell opens the device for reading and writing once and gives it to
  // uucico as both its standard input and output.
  answering_ = std::make_unique<harness::Process>(
      std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" <>\"$0\" >&0", device, kUucico, "-l", "-q", "-I",
                               config(), "-x", setup_.debug ? "all" : "0"},
      harness::Env{}, dir_);
}

harness::Result Taylor::call(int port, double seconds) const { return call_through(tcp_port(port), seconds); }

harness::Result Taylor::call_on(const std::string& device, double seconds) const {
  return call_through(direct_port(device), seconds);
}

// The order matters: the new sys file must have its owner before uucico reads it. -S calls even if
// an earlier failure asks for a delay, -D keeps uucico in the foreground so that run can wait for
// it, and -q leaves received jobs to run_jobs.
harness::Result Taylor::call_through(const std::string& port, double seconds) const {
  write_sys(port);
  give_to_uucp_user();
  return run({kUucico, "-I", config(), "-S", setup_.peer, "-D", "-q", "-x", setup_.debug ? "all" : "0"}, "",
             seconds);
}

// Needed after a call or an answer before mailbox or news can show what arrived, because uucico is
// started with -q and does not run the jobs itself.
harness::Result Taylor::run_jobs() const { return run({kUuxqt, "-I", config()}, "", 30); }

std::string Taylor::mailbox(const std::string& user) const { return harness::read_file(dir_ + "/mail/" + user); }
std::string Taylor::news() const { return harness::read_file(dir_ + "/news/batches"); }
std::string Taylor::public_file(const std::string& name) const { return harness::read_file(dir_ + "/pub/" + name); }
std::string Taylor::log() const { return harness::read_file(dir_ + "/Log"); }
std::string Taylor::debug_log() const { return harness::read_file(dir_ + "/Debug"); }

std::vector<std::string> Taylor::queued() const {
  std::vector<std::string> names;
  std::string spool = dir_ + "/spool";
  for (auto& e : fs::recursive_directory_iterator(spool)) {
    if (!e.is_regular_file()) continue;
    // Drops the spool path and its slash: /t/spool/pcnode/C./C.0001 becomes pcnode/C./C.0001.
    std::string rel = e.path().string().substr(spool.size() + 1);
    // Counts work, data and execute files below a system's directory; other files Taylor keeps in
    // the spool, such as its status files, are not waiting work.
    if (rel.find("/C.") != std::string::npos || rel.find("/D.") != std::string::npos ||
        rel.find("/X.") != std::string::npos)
      names.push_back(rel);
  }
  return names;
}

}  // namespace e2e
