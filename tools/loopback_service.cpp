// loopback_service: runs the tests' loopback translation service as a program of its own, so that scripts can
// point qingjian-cli's --service at it.
//
//     loopback_service [FullWidth|Rotate|Identity|Prefix]
//
// Prints the origin ("http://127.0.0.1:PORT") on one line and serves until SIGTERM or SIGINT, or until its
// standard input closes: a script that keeps the write end of a pipe (bash's coproc) ends the service by
// ending itself, even when it is killed.

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "support/fake_translation_service.h"

namespace {

using qj::testing::Mapping;

constexpr std::array<std::pair<std::string_view, Mapping>, 4> k_mappings { {
    { "FullWidth", Mapping::FullWidth },
    { "Rotate", Mapping::Rotate },
    { "Identity", Mapping::Identity },
    { "Prefix", Mapping::Prefix },
} };

bool mapping_named(std::string_view name, Mapping& mapping)
{
    for (const auto& [known, value] : k_mappings) {
        if (name.size() == known.size() && strncasecmp(name.data(), known.data(), known.size()) == 0) {
            mapping = value;
            return true;
        }
    }
    return false;
}

// Waits for SIGTERM or SIGINT (blocked, read from `signal_fd`) or for the end of standard input.
void wait_for_end(int signal_fd)
{
    pollfd watched[2] = { { signal_fd, POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
    char buffer[4096];
    while (true) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents != 0)
            return;
        if (watched[1].revents != 0) {
            // Whatever is written to standard input is read and dropped; only its end counts.
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR))
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Mapping mapping = Mapping::FullWidth;
    if (argc > 2 || (argc == 2 && !mapping_named(argv[1], mapping))) {
        std::fprintf(stderr, "usage: loopback_service [FullWidth|Rotate|Identity|Prefix]\n");
        return 2;
    }

    // Blocked before the service starts its threads, which inherit the mask: the signals reach the descriptor only.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    const int signal_fd = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::perror("loopback_service: signalfd");
        return 1;
    }
    // A reader of the origin that has gone away must not kill the service on a later write.
    signal(SIGPIPE, SIG_IGN);

    qj::testing::FakeTranslationService service;
    service.set_mapping(mapping);
    std::printf("%s\n", service.origin().c_str());
    std::fflush(stdout);

    wait_for_end(signal_fd);
    close(signal_fd);
    return 0;
}
