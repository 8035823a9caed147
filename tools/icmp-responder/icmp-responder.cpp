// ICMP echo responder for the network tests. Runs inside a test namespace, switches the kernel's
// own echo replies off there, and answers echo requests (IPv4 and IPv6) with a configured delay,
// jitter, loss, duplicates, malformed and late copies. It logs what it did, which is the ground
// truth the tests compare the probes with:
//   ready
//   reply family=4 seq=17 delay_us=20013
//   drop family=6 seq=18
//
// usage: icmp-responder --log FILE [--delay-ms D] [--jitter-ms J] [--loss-percent P] [--seed S]
//                       [--duplicates N] [--malformed] [--late-ms L] [--forge-unreachable]
// Malformed variants go out at half the delay, duplicates right after the reply, the late copy
// L milliseconds after it. Forged Destination Unreachable messages also go out at half the delay:
// they quote the request with its identifier, sequence number and destination but another payload
// and the checksum of that payload, once whole and once only its 8-byte header.
// It answers only the requests it receives, so it sends nothing beyond the namespace's peers.
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
volatile sig_atomic_t gStop = 0;

struct TOptions {
  double DelayMs = 0, JitterMs = 0, LossPercent = 0, LateMs = 0;
  unsigned Seed = 1;
  int Duplicates = 0;
  bool Malformed = false, ForgeUnreachable = false;
  std::string Log;
};

struct TSend {
  int Fd;
  sockaddr_storage To;
  socklen_t ToLen;
  std::vector<uint8_t> Packet;
  bool Logged = false;  // the one good reply of a request: logged with its true delay when sent
  int Family = 4;
  unsigned Sequence = 0;
  Clock::time_point Received{};
};

uint16_t Checksum(const uint8_t* d, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1) s += static_cast<uint32_t>(d[n - 1]) << 8;
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

void SetChecksum(std::vector<uint8_t>& p, bool v4) {
  p[2] = p[3] = 0;
  if (!v4) return;  // the kernel computes ICMPv6 checksums
  const uint16_t s = Checksum(p.data(), p.size());
  p[2] = static_cast<uint8_t>(s >> 8);
  p[3] = static_cast<uint8_t>(s);
}

bool WriteSysctl(const char* path, const std::string& value, std::string* old) {
  if (old) {
    std::ifstream in(path);
    std::getline(in, *old);
  }
  std::ofstream out(path);
  out << value;
  return static_cast<bool>(out.flush());
}

bool ParseArgs(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--malformed") { o.Malformed = true; continue; }
    if (a == "--forge-unreachable") { o.ForgeUnreachable = true; continue; }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--delay-ms") o.DelayMs = std::atof(v);
    else if (a == "--jitter-ms") o.JitterMs = std::atof(v);
    else if (a == "--loss-percent") o.LossPercent = std::atof(v);
    else if (a == "--late-ms") o.LateMs = std::atof(v);
    else if (a == "--seed") o.Seed = static_cast<unsigned>(std::atoi(v));
    else if (a == "--duplicates") o.Duplicates = std::atoi(v);
    else if (a == "--log") o.Log = v;
    else return false;
  }
  return !o.Log.empty();
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr, "usage: icmp-responder --log FILE [--delay-ms D] [--jitter-ms J] [--loss-percent P] "
                         "[--seed S] [--duplicates N] [--malformed] [--late-ms L] [--forge-unreachable]\n");
    return 2;
  }
  FILE* log = std::fopen(o.Log.c_str(), "w");
  if (!log) {
    std::perror("log");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { gStop = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  const int fd4 = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  const int fd6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd4 < 0 || fd6 < 0) {
    std::perror("raw socket");
    return 1;
  }
  icmp_filter f4{};
  f4.data = ~(1U << ICMP_ECHO);
  setsockopt(fd4, SOL_RAW, ICMP_FILTER, &f4, sizeof f4);
  icmp6_filter f6;
  ICMP6_FILTER_SETBLOCKALL(&f6);
  ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &f6);
  setsockopt(fd6, IPPROTO_ICMPV6, ICMP6_FILTER, &f6, sizeof f6);
  const int on = 1;  // arrival times from the kernel: the delay counts from the packet's arrival
  setsockopt(fd4, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  setsockopt(fd6, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  setsockopt(fd6, SOL_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);  // the address pinged, for forged quotes

  std::string old4, old6;
  if (!WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1", &old4) ||
      !WriteSysctl("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1", &old6)) {
    std::fprintf(stderr, "cannot switch the kernel's echo replies off\n");
    return 1;
  }
  std::fprintf(log, "ready\n");
  std::fflush(log);

  std::mt19937 rng(o.Seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::multimap<Clock::time_point, TSend> queue;

  while (!gStop) {
    int timeout = -1;
    if (!queue.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(queue.begin()->first - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(left, 0));
    }
    pollfd p[2] = {{fd4, POLLIN, 0}, {fd6, POLLIN, 0}};
    poll(p, 2, timeout);
    // Send what is due; sub-millisecond precision by spinning the last stretch. The logged delay
    // is the one really applied (time of sending less time of arrival).
    while (!queue.empty() && queue.begin()->first <= Clock::now() + std::chrono::microseconds(2000)) {
      while (Clock::now() < queue.begin()->first) {
      }
      const TSend& s = queue.begin()->second;
      const Clock::time_point sending = Clock::now();
      sendto(s.Fd, s.Packet.data(), s.Packet.size(), 0, reinterpret_cast<const sockaddr*>(&s.To), s.ToLen);
      if (s.Logged) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(sending - s.Received).count();
        std::fprintf(log, "reply family=%d seq=%u delay_us=%lld\n", s.Family, s.Sequence, static_cast<long long>(us));
        std::fflush(log);
      }
      queue.erase(queue.begin());
    }
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      uint8_t buf[2048];
      sockaddr_storage from;
      alignas(cmsghdr) char control[128];
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(p[i].fd, &msg, MSG_DONTWAIT);
      if (n <= 0) continue;
      const socklen_t fromLen = msg.msg_namelen;
      Clock::time_point received = Clock::now();
      in6_addr pinged6{};
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
          in6_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          pinged6 = info.ipi6_addr;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
          timespec stamp, wall;
          std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
          clock_gettime(CLOCK_REALTIME, &wall);
          const long long ago = (static_cast<long long>(wall.tv_sec) - stamp.tv_sec) * 1000000000LL + (wall.tv_nsec - stamp.tv_nsec);
          if (ago > 0 && ago < 1000000000LL) received -= std::chrono::nanoseconds(ago);
        }
      const bool v4 = p[i].fd == fd4;
      size_t off = 0;
      if (v4) {
        if (n < 20) continue;
        off = static_cast<size_t>(buf[0] & 0x0F) * 4;
      }
      if (static_cast<size_t>(n) < off + 8) continue;
      const uint8_t* icmp = buf + off;
      if (icmp[0] != (v4 ? ICMP_ECHO : ICMP6_ECHO_REQUEST) || icmp[1] != 0) continue;
      const unsigned seq = static_cast<unsigned>(icmp[6] << 8 | icmp[7]);
      if (o.LossPercent > 0 && unit(rng) * 100.0 < o.LossPercent) {
        std::fprintf(log, "drop family=%d seq=%u\n", v4 ? 4 : 6, seq);
        std::fflush(log);
        continue;
      }
      double delay = o.DelayMs;
      if (o.JitterMs > 0) delay += (unit(rng) * 2.0 - 1.0) * o.JitterMs;
      if (delay < 0) delay = 0;
      const auto due = received + std::chrono::microseconds(static_cast<long long>(delay * 1000.0));

      TSend good{p[i].fd, from, fromLen, std::vector<uint8_t>(icmp, static_cast<const uint8_t*>(buf) + n)};
      good.Packet[0] = v4 ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
      SetChecksum(good.Packet, v4);
      if (o.Malformed) {
        std::vector<std::vector<uint8_t>> bad;
        bad.push_back(good.Packet);  // truncated payload
        bad.back().resize(bad.back().size() - 5);
        bad.push_back(good.Packet);  // another payload
        if (bad.back().size() > 12) bad.back()[12] ^= 0x20;
        bad.push_back(good.Packet);  // another identifier
        bad.back()[5] ^= 0x5A;
        for (auto& b : bad) SetChecksum(b, v4);
        if (v4) {
          bad.push_back(good.Packet);  // a checksum that does not add up
          bad.back()[2] ^= 0xFF;
        }
        // Ahead of the good reply, so that a probe that took one of them would show it.
        const auto early = received + (due - received) / 2;
        for (auto& b : bad) queue.emplace(early, TSend{good.Fd, good.To, good.ToLen, b});
      }
      if (o.ForgeUnreachable) {
        // The request as another sender would have sent it: same header fields, another payload,
        // and the checksum that payload needs.
        std::vector<uint8_t> other(icmp, static_cast<const uint8_t*>(buf) + n);
        if (other.size() > 12) other[12] ^= 0x20;
        std::vector<uint8_t> ipHeader;
        if (v4) {
          ipHeader.assign(buf, buf + off);
          SetChecksum(other, true);
        } else {
          ipHeader.assign(40, 0);
          ipHeader[0] = 0x60;
          ipHeader[4] = static_cast<uint8_t>(other.size() >> 8);
          ipHeader[5] = static_cast<uint8_t>(other.size());
          ipHeader[6] = IPPROTO_ICMPV6;
          ipHeader[7] = 62;
          std::memcpy(&ipHeader[8], &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, 16);
          std::memcpy(&ipHeader[24], &pinged6, 16);
          std::vector<uint8_t> pseudo(ipHeader.begin() + 8, ipHeader.end());
          pseudo.insert(pseudo.end(), {0, 0, ipHeader[4], ipHeader[5], 0, 0, 0, IPPROTO_ICMPV6});
          other[2] = other[3] = 0;
          pseudo.insert(pseudo.end(), other.begin(), other.end());
          const uint16_t sum = Checksum(pseudo.data(), pseudo.size());
          other[2] = static_cast<uint8_t>(sum >> 8);
          other[3] = static_cast<uint8_t>(sum);
        }
        const auto early = received + (due - received) / 2;
        for (size_t quoted : {other.size(), size_t{8}}) {
          std::vector<uint8_t> error = {static_cast<uint8_t>(v4 ? ICMP_DEST_UNREACH : ICMP6_DST_UNREACH),
                                        static_cast<uint8_t>(v4 ? ICMP_HOST_UNREACH : ICMP6_DST_UNREACH_ADDR), 0, 0,
                                        0, 0, 0, 0};
          error.insert(error.end(), ipHeader.begin(), ipHeader.end());
          error.insert(error.end(), other.begin(), other.begin() + static_cast<std::ptrdiff_t>(quoted));
          SetChecksum(error, v4);
          queue.emplace(early, TSend{p[i].fd, from, fromLen, error});
        }
      }
      for (int d = 0; d < o.Duplicates; ++d) queue.emplace(due + std::chrono::microseconds(1), good);
      if (o.LateMs > 0) queue.emplace(due + std::chrono::microseconds(static_cast<long long>(o.LateMs * 1000)), good);
      good.Logged = true;
      good.Family = v4 ? 4 : 6;
      good.Sequence = seq;
      good.Received = received;
      queue.emplace(due, good);
    }
  }
  WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", old4.empty() ? "0" : old4, nullptr);
  WriteSysctl("/proc/sys/net/ipv6/icmp/echo_ignore_all", old6.empty() ? "0" : old6, nullptr);
  std::fclose(log);
  close(fd4);
  close(fd6);
  return 0;
}
