// Test helper: answers one TCP call on 127.0.0.1 with a program whose
// standard input and output are the connection (as inetd would start
// "uucico -l"). The chosen port is written to PORT_FILE once the socket
// listens, so a test can wait for it.
//
//   e2e_serve PORT_FILE SECONDS PROGRAM [ARGS...]
//
// Exits with the program's status; after SECONDS it kills the program and
// exits 124.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

pid_t child = -1;

void on_alarm(int) {
  if (child > 0) kill(child, SIGKILL);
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
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) return -1;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: e2e_serve PORT_FILE SECONDS PROGRAM [ARGS...]\n");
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
  int conn = accept(s, nullptr, nullptr);
  close(s);
  if (conn < 0) return 2;
  // Small writes go out at once, as on a serial line: the program's packets
  // would otherwise wait for the acknowledgement of the one before.
  int one = 1;
  setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  child = fork();
  if (child == 0) {
    dup2(conn, 0);
    dup2(conn, 1);
    close(conn);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  close(conn);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
