// Test helper: answers TCP calls on 127.0.0.1 with a program whose
// standard input and output are the connection (as inetd would start
// "uucico -l"). The chosen port is written to PORT_FILE once the socket
// listens, so a test can wait for it.
//
//   e2e_serve [-n CALLS] PORT_FILE SECONDS PROGRAM [ARGS...]
//
// Answers one call, or CALLS of them, each with a program of its own
// started as it comes (the one before may still run, as under inetd).
// Exits with the program's status (with several, the first that is not 0);
// after SECONDS it kills the programs and exits 124.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMostCalls = 64;
pid_t children[kMostCalls];
int started = 0;

void on_alarm(int) {
  for (int i = 0; i < started; ++i) kill(children[i], SIGKILL);
  _exit(124);
}

int listen_loopback(int* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

bool write_port(const char* path, int port) {
  char tmp[512];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = std::fopen(tmp, "w");
  if (!f) return false;
  std::fprintf(f, "%d\n", port);
  std::fclose(f);
  return std::rename(tmp, path) == 0;  // appears whole
}

// Small writes go out at once, as on a serial line: the program's packets
// would otherwise wait for the acknowledgement of the one before.
pid_t start_on(int conn, char** argv) {
  int one = 1;
  setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(conn, 0);
    dup2(conn, 1);
    close(conn);
    execv(argv[0], argv);
    _exit(127);
  }
  close(conn);
  return pid;
}

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

int main(int argc, char** argv) {
  int calls = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    calls = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 4 || calls < 1 || calls > kMostCalls) {
    std::fprintf(stderr, "usage: e2e_serve [-n CALLS] PORT_FILE SECONDS PROGRAM [ARGS...]\n");
    return 2;
  }
  signal(SIGALRM, on_alarm);
  alarm(static_cast<unsigned>(std::atoi(argv[2])));
  int port = 0;
  int s = listen_loopback(&port);
  if (s < 0 || !write_port(argv[1], port)) {
    std::perror("e2e_serve");
    return 2;
  }
  while (started < calls) {
    int conn = accept(s, nullptr, nullptr);
    if (conn < 0) break;
    children[started++] = start_on(conn, argv + 3);
  }
  close(s);
  int result = started == calls ? 0 : 2;
  for (int i = 0; i < started; ++i) {
    int status = 0;
    waitpid(children[i], &status, 0);
    if (result == 0) result = exit_status(status);
  }
  return result;
}
