#pragma once

#include <filesystem>
#include <sys/types.h>

// nginx serving the "www" folder of a folder on a free loopback port, with a
// private configuration, as the calling user; stopped and reaped by the
// destructor. Workers 0 lets nginx start one per core, as it does by default.
class NginxPeer {
public:
    NginxPeer(const std::filesystem::path& folder, int workers);
    ~NginxPeer();
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    // False when nginx could not be started (not installed, say).
    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    // The master process; its workers are its children.
    pid_t Pid() const { return pid_; }

private:
    void Stop();
    // Whether the master has ended (and is reaped).
    bool Ended();

    std::filesystem::path home_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A port that was free a moment ago on 127.0.0.1.
int FreeLoopbackPort();
