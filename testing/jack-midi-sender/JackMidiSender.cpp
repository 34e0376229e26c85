// jack_midi_sender <client name> [<frames between clocks>]
//
// A JACK client with one MIDI output, "<client name>:out", for the end-to-end tests (the JACK tools send notes
// only). It prints "ready" once it is active, then one line "cycle <frame> <ns>" per process cycle: the server's frame
// at the cycle's start and the CLOCK_MONOTONIC time its callback ran, from which a test measures the server's real
// rate. Commands, one a line on standard input:
//   send <hex byte>...   the message at the first frame of the next cycle
//   start                Start, then a Timing Clock every <frames between clocks> frames, each at its exact frame
// It ends, closing its client, at the end of its input or on SIGTERM; it exits 1 if the server shuts it down.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

/// One process cycle as the callback saw it.
struct Cycle {
    jack_nframes_t frame;
    int64_t nanoseconds;
};

/// What the real-time callback shares with the main thread: single-reader, single-writer rings only.
struct Sender {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* commands = nullptr;  // {length, bytes}; length 0 is "start"
    jack_ringbuffer_t* cycles = nullptr;
    jack_nframes_t clockPeriod = 0;
    uint64_t frame = 0;  // frames processed so far
    bool clockRunning = false;
    uint64_t nextClock = 0;
};

std::atomic<bool> serverGone{false};
volatile sig_atomic_t stopRequested = 0;

int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int process(jack_nframes_t frames, void* argument) {
    auto& sender = *static_cast<Sender*>(argument);
    const Cycle cycle{jack_last_frame_time(sender.client), monotonicNanoseconds()};
    if (jack_ringbuffer_write_space(sender.cycles) >= sizeof cycle)
        jack_ringbuffer_write(sender.cycles, reinterpret_cast<const char*>(&cycle), sizeof cycle);

    void* buffer = jack_port_get_buffer(sender.port, frames);
    jack_midi_clear_buffer(buffer);
    unsigned char length = 0;
    // The main thread writes a command whole, so a readable length has its bytes behind it.
    while (jack_ringbuffer_read(sender.commands, reinterpret_cast<char*>(&length), 1) == 1) {
        unsigned char data[255];
        jack_ringbuffer_read(sender.commands, reinterpret_cast<char*>(data), length);
        if (length == 0) {
            static const unsigned char start = 0xFA;
            jack_midi_event_write(buffer, 0, &start, 1);
            sender.clockRunning = sender.clockPeriod > 0;
            sender.nextClock = sender.frame;
        } else {
            jack_midi_event_write(buffer, 0, data, length);
        }
    }
    static const unsigned char clock = 0xF8;
    while (sender.clockRunning && sender.nextClock < sender.frame + frames) {
        jack_midi_event_write(buffer, jack_nframes_t(sender.nextClock - sender.frame), &clock, 1);
        sender.nextClock += sender.clockPeriod;
    }
    sender.frame += frames;
    return 0;
}

void shutdown(void*) { serverGone = true; }

void onSignal(int) { stopRequested = 1; }

/// Queues one command line for the callback; false (with a message) for a line it cannot take.
bool queueCommand(Sender& sender, const std::string& line) {
    unsigned char command[256];
    size_t size = 0;
    if (line == "start") {
        command[size++] = 0;
    } else if (line.rfind("send ", 0) == 0) {
        size = 1;
        const char* at = line.c_str() + 5;
        char* end = nullptr;
        for (unsigned long value = std::strtoul(at, &end, 16); end != at; value = std::strtoul(at, &end, 16)) {
            if (value > 0xFF || size == sizeof command)
                break;
            command[size++] = static_cast<unsigned char>(value);
            at = end;
        }
        if (size == 1 || *end != '\0') {
            std::fprintf(stderr, "jack_midi_sender: bad message: %s\n", line.c_str());
            return false;
        }
        command[0] = static_cast<unsigned char>(size - 1);
    } else {
        std::fprintf(stderr, "jack_midi_sender: unknown command: %s\n", line.c_str());
        return false;
    }
    if (jack_ringbuffer_write_space(sender.commands) < size) {
        std::fprintf(stderr, "jack_midi_sender: too many commands waiting\n");
        return false;
    }
    jack_ringbuffer_write(sender.commands, reinterpret_cast<const char*>(command), size);
    return true;
}

/// Prints the cycles the callback has recorded since the last call.
void printCycles(Sender& sender) {
    Cycle cycle{};
    while (jack_ringbuffer_read(sender.cycles, reinterpret_cast<char*>(&cycle), sizeof cycle) == sizeof cycle)
        std::printf("cycle %u %lld\n", cycle.frame, static_cast<long long>(cycle.nanoseconds));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: jack_midi_sender <client name> [<frames between clocks>]\n");
        return 2;
    }
    Sender sender;
    sender.clockPeriod = argc == 3 ? jack_nframes_t(std::strtoul(argv[2], nullptr, 10)) : 0;
    sender.commands = jack_ringbuffer_create(1 << 16);
    sender.cycles = jack_ringbuffer_create(sizeof(Cycle) << 14);
    jack_status_t status{};
    sender.client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (sender.client == nullptr) {
        std::fprintf(stderr, "jack_midi_sender: jack_client_open failed: status 0x%x\n", unsigned(status));
        return 1;
    }
    sender.port = jack_port_register(sender.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (sender.port == nullptr || jack_set_process_callback(sender.client, process, &sender) != 0) {
        std::fprintf(stderr, "jack_midi_sender: cannot register the port or the callback\n");
        return 1;
    }
    jack_on_shutdown(sender.client, shutdown, nullptr);
    if (jack_activate(sender.client) != 0) {
        std::fprintf(stderr, "jack_midi_sender: jack_activate failed\n");
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string pending;
    bool inputOpen = true;
    while (inputOpen && !stopRequested && !serverGone) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 20) > 0) {
            char chunk[4096];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                inputOpen = false;
            } else if (got > 0) {
                pending.append(chunk, size_t(got));
                for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    queueCommand(sender, pending.substr(0, end));
                    pending.erase(0, end + 1);
                }
            }
        }
        printCycles(sender);
    }
    if (serverGone) {
        std::fprintf(stderr, "jack_midi_sender: the server shut the client down\n");
        return 1;
    }
    jack_deactivate(sender.client);
    jack_client_close(sender.client);
    jack_ringbuffer_free(sender.commands);
    jack_ringbuffer_free(sender.cycles);
    return 0;
}
