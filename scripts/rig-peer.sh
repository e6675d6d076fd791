# Sourced by scripts/rig for --peer: a second computer beside the rig, in a
# network namespace joined to the rig by a veth pair with link-local
# addresses. The peer runs its own kernel host with one interface, its own web
# server, system D-Bus and avahi-daemon; the rig's side of the link gets a
# D-Bus and avahi-daemon of its own, which the rig's web server uses, so each
# computer's page lists the other's interfaces "On the network". Needs root.
# Nothing reaches the machine's own network or daemons.

peer_pids=()
peer_ns="tessaro-peer-$$"
peer_link="tsrig$$"
peer_far_link="tspeer$$"

# A system bus serving one computer: anyone may own and call anything.
peer_bus() { # folder
  cat >"$1/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$1/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --nofork --config-file="$1/system-bus.conf" >"$1/dbus-daemon.log" 2>&1 &
  peer_pids+=($!)
  while [ ! -S "$1/system_bus_socket" ]; do sleep 0.05; done
}

# An avahi-daemon on one link, with its run folder private to it.
peer_mdns() { # folder host-name link [command prefix...]
  local folder=$1 name=$2 link=$3
  shift 3
  printf '[server]\nhost-name=%s\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=%s\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' \
    "$name" "$link" >"$folder/avahi-daemon.conf"
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/system_bus_socket" "$@" sh -c \
    'mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec "$@"' sh \
    avahi-daemon -f "$folder/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits >"$folder/avahi-daemon.log" 2>&1 &
  peer_pids+=($!)
}

# Builds the link and both computers' daemons, then the peer's programs; the
# rig's web server is to run with the bus this exports.
peer_start() { # rig-root kernelhost webserver port
  local root=$1 kernelhost=$2 webserver=$3 port=$4
  if [ "$(id -u)" != 0 ]; then
    echo "rig: --peer needs root (network namespaces)" >&2
    return 1
  fi
  local far="$root/peer"
  mkdir -p "$far"
  ip netns add "$peer_ns"
  ip link add "$peer_link" type veth peer name "$peer_far_link"
  ip link set "$peer_far_link" netns "$peer_ns"
  ip addr add 169.254.20.1/16 dev "$peer_link"
  ip link set "$peer_link" up
  ip -n "$peer_ns" link set lo up
  ip -n "$peer_ns" addr add 169.254.20.2/16 dev "$peer_far_link"
  ip -n "$peer_ns" link set "$peer_far_link" up
  peer_bus "$root"
  peer_bus "$far"
  peer_mdns "$root" tessaro-rig "$peer_link" unshare -m
  peer_mdns "$far" tessaro-peer "$peer_far_link" ip netns exec "$peer_ns"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/system_bus_socket"
  rm -f "$far/kernelhost.ready"
  setsid "$kernelhost" --root "$far" --ready-file "$far/kernelhost.ready" --plug pcie --uid-base 0x100 >"$far/kernelhost.log" 2>&1 &
  peer_pids+=($!)
  while [ ! -e "$far/kernelhost.ready" ]; do sleep 0.1; done
  ip netns exec "$peer_ns" env TESSARO_ROOT="$far" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$far/system_bus_socket" \
    "$webserver" --port "$port" >/dev/null 2>&1 &
  peer_pids+=($!)
  echo "Peer:        tessaro-peer.local in namespace $peer_ns, root $far, its pages http://169.254.20.2:$port/ there"
}

# The peer's programs first, then the daemons (the last started first).
peer_stop() {
  local i
  for ((i = ${#peer_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${peer_pids[i]}" 2>/dev/null || true
    wait "${peer_pids[i]}" 2>/dev/null || true
  done
  ip netns del "$peer_ns" 2>/dev/null || true
  ip link del "$peer_link" 2>/dev/null || true
}
