#!/usr/bin/env bash
# Builds or removes a chain of network namespaces for the network tests (needs root):
#
#   client ---------- r1 ---------------- r2 ---------------- target
#   192.0.2.1   192.0.2.2 | 192.0.2.5   192.0.2.6 | 192.0.2.9   192.0.2.10
#   2001:db8:1::1  2001:db8:1::2 | 2001:db8:2::1  2001:db8:2::2 | 2001:db8:3::1  2001:db8:3::2
#                  fe80::2 (link-local on r1's side of the first link)
#
# r1 and r2 forward, with their ICMP rate limits off. r2 is silent: it drops the Time Exceeded
# messages it would send (nftables), so hop 2 never answers a TTL-limited probe. r2 answers
# 203.0.113.0/24 and 2001:db8:dead::/48 with Unreachable: an unreachable route for IPv6, an
# nftables reject for IPv4 (the IPv4 unreachable route is rate-limited by net.ipv4.route.error_cost,
# which exists only for the whole machine and must not be changed by a test). The target takes every
# address of 198.51.100.0/24 and 2001:db8:4::/64 as its own (the kernel answers echoes from the
# address pinged), so a test has hundreds of healthy hosts. Only documentation address ranges are
# used, every namespace has only these links and no default route leads anywhere else.
#
# usage: netns-chain.sh up PREFIX | down PREFIX
# The namespaces are PREFIXc, PREFIXr1, PREFIXr2 and PREFIXt.
set -euo pipefail
cmd=${1:-}
p=${2:-ep}
c=${p}c r1=${p}r1 r2=${p}r2 t=${p}t

down() {
  for ns in "$c" "$r1" "$r2" "$t"; do ip netns del "$ns" 2>/dev/null || true; done
}

if [ "$(id -u)" -ne 0 ]; then
  echo "netns-chain.sh: needs root" >&2
  exit 2
fi

case "$cmd" in
  down) down; exit 0 ;;
  up) ;;
  *) echo "usage: $0 up|down PREFIX" >&2; exit 2 ;;
esac

down
trap 'down' ERR
for ns in "$c" "$r1" "$r2" "$t"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
done

# link NS1 IF1 NS2 IF2: a veth pair created directly inside the two namespaces
link() {
  ip -n "$1" link add "$2" type veth peer name "$4" netns "$3"
  ip -n "$1" link set "$2" up
  ip -n "$3" link set "$4" up
}
link "$c" to-r1 "$r1" to-c
link "$r1" to-r2 "$r2" to-r1
link "$r2" to-t "$t" to-r2

addr() { # ns if v4 v6
  ip -n "$1" addr add "$3" dev "$2"
  ip -n "$1" -6 addr add "$4" dev "$2" nodad
}
addr "$c" to-r1 192.0.2.1/30 2001:db8:1::1/64
addr "$r1" to-c 192.0.2.2/30 2001:db8:1::2/64
addr "$r1" to-r2 192.0.2.5/30 2001:db8:2::1/64
addr "$r2" to-r1 192.0.2.6/30 2001:db8:2::2/64
addr "$r2" to-t 192.0.2.9/30 2001:db8:3::1/64
addr "$t" to-r2 192.0.2.10/30 2001:db8:3::2/64
# A known link-local address beside the kernel's own, for zone-scoped targets (fe80::2%to-r1).
ip -n "$r1" -6 addr add fe80::2/64 dev to-c nodad

# Routes cover only the test ranges.
for range in 192.0.2.0/24 203.0.113.0/24 198.51.100.0/24; do
  ip -n "$c" route add "$range" via 192.0.2.2
  ip -n "$r1" route add "$range" via 192.0.2.6 2>/dev/null || true
done
ip -n "$r1" route replace 192.0.2.0/30 dev to-c
ip -n "$r1" route replace 192.0.2.4/30 dev to-r2
ip -n "$r2" route add 192.0.2.0/30 via 192.0.2.5
ip -n "$t" route add 192.0.2.0/24 via 192.0.2.9
ip -n "$r2" route add 203.0.113.0/24 via 192.0.2.10
ip -n "$r2" route add 198.51.100.0/24 via 192.0.2.10
ip -n "$t" route add local 198.51.100.0/24 dev lo
ip -n "$c" -6 route add 2001:db8::/32 via 2001:db8:1::2
ip -n "$r1" -6 route add 2001:db8::/32 via 2001:db8:2::2
ip -n "$r2" -6 route add 2001:db8:1::/64 via 2001:db8:2::1
ip -n "$t" -6 route add 2001:db8::/32 via 2001:db8:3::1
ip -n "$r2" -6 route add unreachable 2001:db8:dead::/48
ip -n "$r2" -6 route add 2001:db8:4::/64 via 2001:db8:3::2
ip -n "$t" -6 route add local 2001:db8:4::/64 dev lo

# Besides the per-peer limits, each namespace limits the ICMP errors it sends in all (1,000 a second
# by default); tests with many unreachable hosts need more.
for ns in "$r1" "$r2" "$t"; do
  ip netns exec "$ns" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0 \
    net.ipv4.icmp_msgs_per_sec=1000000 net.ipv4.icmp_msgs_burst=100000
done
for ns in "$r1" "$r2"; do
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
done

ip netns exec "$r2" nft -f - <<'NFT'
table inet silent {
  chain silent_out {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded drop
    icmpv6 type time-exceeded drop
  }
  chain reject_test_range {
    type filter hook forward priority 0; policy accept;
    ip daddr 203.0.113.0/24 reject with icmp type host-unreachable
  }
}
NFT
trap - ERR
