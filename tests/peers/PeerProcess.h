#pragma once
// Starts one of the Python peers of this folder (a real HTTP or FTP server) as a child process,
// reads the port it prints, and ends it when the object goes. Test code only.

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TAVIMO_PEERS_DIR
#error "TAVIMO_PEERS_DIR must name tests/peers"
#endif

namespace tavimo::test {

class PeerProcess {
public:
    // script: a file name in tests/peers; args: its arguments.
    PeerProcess(const std::string& script, std::vector<std::string> args)
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<std::string> all{"/usr/bin/python3", std::string(TAVIMO_PEERS_DIR) + "/" + script};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        m_port = std::atoi(line.c_str());
        if (m_port <= 0)
            throw std::runtime_error("the peer " + script + " did not start");
    }
    ~PeerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The JSON lines of a peer's log.
inline std::vector<nlohmann::json> readLogLines(const std::string& path)
{
    std::vector<nlohmann::json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

inline std::vector<std::string> readTextLines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

inline std::string base64Decoded(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos)
            continue;
        value = (value << 6) | unsigned(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 0xFF);
        }
    }
    return out;
}

// A folder of its own under /tmp, removed with everything in it at the end of the test.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "tavimo-peer")
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The value of a header in a request the HTTP peer logged, or "<none>".
inline std::string headerOf(const nlohmann::json& entry, const std::string& name)
{
    for (const auto& h : entry["headers"])
        if (h[0] == name)
            return h[1];
    return "<none>";
}

} // namespace tavimo::test
