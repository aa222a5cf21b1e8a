// The host's script (desktop/fixture_content/host/external.js) on its own: loaded into a
// context with a stand-in WebSocket, as the page loads it, and its socket members driven as
// the page would.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { createContext, runInContext } from "node:vm";
import { describe, expect, it } from "vitest";

const script = readFileSync(
  fileURLToPath(new URL("../../../fixture_content/host/external.js", import.meta.url)),
  "utf8",
);

class FakeWebSocket {
  static all: FakeWebSocket[] = [];
  binaryType = "";
  sent: Uint8Array[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: ArrayBuffer }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(public url: string) {
    FakeWebSocket.all.push(this);
  }
  send(data: Uint8Array | string) {
    if (typeof data !== "string") this.sent.push(new Uint8Array(data));
  }
  close() {
    this.closed = true;
  }
  arrive(bytes: number[]) {
    this.onmessage?.({ data: new Uint8Array(bytes).buffer });
  }
}

interface HostSocket {
  Connect(): void;
  Close(): void;
  Send(data: string): void;
  Receive(count: number): string;
  SendMsg(data: string): void;
  ReceiveMsg(sizeHint: number): string;
  SendReceiveMsg(data: string, sizeHint: number): string;
  CanRead(): boolean;
  AsyncSelect(): void;
  OnReceive(name: string, on: boolean): void;
}

function loadHost() {
  FakeWebSocket.all = [];
  const window: Record<string, unknown> = {
    location: { host: "127.0.0.1:5" },
    WebSocket: FakeWebSocket,
    XMLHttpRequest: class {},
  };
  window.window = window;
  createContext(window);
  runInContext(script, window);
  const external = window.external as { Transport: { Socket: HostSocket; NotificationSocket: HostSocket } };
  return { window, socket: external.Transport.Socket, notify: external.Transport.NotificationSocket };
}

// The page's text of bytes: one character of the value byte + 1 each.
const text = (bytes: number[]) => String.fromCharCode(...bytes.map((b) => b + 1));

describe("the host script's socket members", () => {
  it("connect once, frame what they send and queue it until the socket is open", () => {
    const { socket } = loadHost();
    socket.Connect();
    socket.Connect();
    const sockets = FakeWebSocket.all.filter((s) => s.url.endsWith("/ws/socket"));
    expect(sockets.map((s) => s.url)).toEqual(["ws://127.0.0.1:5/ws/socket"]);
    const ws = sockets[0]!;
    expect(ws.binaryType).toBe("arraybuffer");
    // A message of 10 bytes is 14 bytes on the wire.
    socket.SendMsg(text([0, 1, 2, 3, 4, 5, 6, 7, 8, 255]));
    socket.Send(text([9]));
    expect(ws.sent).toEqual([]);
    ws.onopen?.();
    expect(ws.sent.map((b) => Array.from(b))).toEqual([[10, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 255], [9]]);
    socket.Close();
    expect(ws.closed).toBe(true);
    expect(() => socket.SendMsg("x")).toThrow("Invalid send size");
  });

  it("read what has arrived: ReceiveMsg(60) of a 200-byte message reads 64 and then 140 bytes", () => {
    const { socket } = loadHost();
    socket.Connect();
    const ws = FakeWebSocket.all.find((s) => s.url.endsWith("/ws/socket"))!;
    expect(socket.CanRead()).toBe(false);
    expect(() => socket.ReceiveMsg(60)).toThrow("Invalid receive size");
    const payload = Array.from({ length: 200 }, (_, i) => i % 256);
    const frame = [200, 0, 0, 0, ...payload];
    ws.arrive(frame.slice(0, 100));
    expect(socket.CanRead()).toBe(true);
    expect(() => socket.ReceiveMsg(60)).toThrow("Invalid receive size"); // nothing taken
    ws.arrive([...frame.slice(100), 7, 0, 0, 0]);
    expect(socket.ReceiveMsg(60)).toBe(text(payload));
    // What follows stays: a length word without its bytes.
    expect(socket.CanRead()).toBe(true);
    expect(() => socket.ReceiveMsg(0)).toThrow("Invalid receive size");
    ws.arrive([1, 2, 3, 4, 5, 6, 7]);
    expect(socket.ReceiveMsg(0)).toBe(text([1, 2, 3, 4, 5, 6, 7]));
    ws.arrive([42, 43]);
    expect(socket.Receive(1)).toBe(text([42]));
    expect(() => socket.Receive(2)).toThrow("Invalid receive size");
    expect(socket.Receive(1)).toBe(text([43]));
    expect(socket.CanRead()).toBe(false);
  });

  it("call the registered functions for every arrival once AsyncSelect ran", () => {
    const { window, notify } = loadHost();
    const calls: string[] = [];
    window.a = () => calls.push("a");
    window.b = () => calls.push("b");
    notify.Connect();
    const ws = FakeWebSocket.all.find((s) => s.url.endsWith("/ws/notify"))!;
    notify.OnReceive("a", true);
    notify.OnReceive("b", true);
    notify.OnReceive("a", true);
    ws.arrive([1]);
    expect(calls).toEqual([]); // not selected yet
    notify.AsyncSelect();
    ws.arrive([2]);
    expect(calls).toEqual(["a", "b", "a"]);
    notify.OnReceive("a", false); // both entries go
    ws.arrive([3]);
    expect(calls).toEqual(["a", "b", "a", "b"]);
  });
});
