#!/usr/bin/env python3
"""A TCP relay that holds every byte for a fixed time each way, for bench/share_bench.sh.

  delay_relay.py LISTEN_PORT TARGET_PORT DELAY_MS [READY_FILE]

Listens on 127.0.0.1:LISTEN_PORT and relays every connection to 127.0.0.1:TARGET_PORT, sending
on what it received DELAY_MS milliseconds (a fraction is fine) after it arrived, in both
directions, so a round trip takes about twice DELAY_MS more than on the loopback: a share on a
LAN is a local sshd behind it. The delay does not cap the throughput: what arrives meanwhile is
queued and follows at its own time, as on a link whose only cost is its latency. READY_FILE, when
given, is created once the relay listens. Runs until it is killed; standard library only.
"""
import collections
import socket
import sys
import threading
import time


def pump(source, target, delay):
    """Relays source to target, each chunk DELAY seconds after it was read."""
    queue = collections.deque()
    ready = threading.Condition()

    def send():
        while True:
            with ready:
                while not queue:
                    ready.wait()
                due, data = queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if not data:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            try:
                target.sendall(data)
            except OSError:
                return

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    while True:
        try:
            data = source.recv(1 << 16)
        except OSError:
            data = b""
        with ready:
            queue.append((time.monotonic() + delay, data))
            ready.notify()
        if not data:
            break
    sender.join()


def serve(client, target_port, delay):
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    for end in (client, server):
        end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ways = [threading.Thread(target=pump, args=(client, server, delay), daemon=True),
            threading.Thread(target=pump, args=(server, client, delay), daemon=True)]
    for way in ways:
        way.start()
    for way in ways:
        way.join()
    client.close()
    server.close()


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    listen_port, target_port, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(16)
    if len(sys.argv) == 5:
        with open(sys.argv[4], "w"):
            pass
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target_port, delay), daemon=True).start()


if __name__ == "__main__":
    main()
