// Framing and the asynchronous transport: padded frames, frames split and joined across
// blocks, invalid lengths and a lost peer failing every waiting call, and the session's
// message ids.
import { describe, expect, it } from "vitest";

import { EQZConnectionFailure, EQZDisconnectedSessionException } from "./exceptions";
import { MaxReceivedMessageSize, MessageData, MessageType } from "./message";
import { Session, SessionHost } from "./session";
import { channelPair } from "./testing/fake_server";
import { settle } from "./testing/harness";
import { FrameReader, MessageTransportAsync, frameMessage, webSocketChannel } from "./transport";

function message(size: number, type: number = MessageType.Response, id = 1): MessageData {
  const m = new MessageData();
  m.dataSize = size;
  m.writeReplyHeader(type, 0, 1n, id);
  return m;
}

describe("frames", () => {
  it("pad a short message to 60 bytes", () => {
    const f = frameMessage(message(20).bytes());
    expect(f.length).toBe(64);
    expect(new DataView(f.buffer).getInt32(0, true)).toBe(60);
    expect([...f.subarray(24)].every((b) => b === 0)).toBe(true);
    expect(frameMessage(new Uint8Array(100)).length).toBe(104);
  });

  it("are read whatever the blocks they arrive in", () => {
    const frames = [frameMessage(new Uint8Array(100).fill(7)), frameMessage(new Uint8Array(20).fill(9))];
    const stream = new Uint8Array(frames[0]!.length + frames[1]!.length);
    stream.set(frames[0]!);
    stream.set(frames[1]!, frames[0]!.length);
    for (const cuts of [[64], [1, 3, 64, 104], [stream.length]]) {
      const r = new FrameReader();
      const out: Uint8Array[] = [];
      let at = 0;
      for (const cut of [...cuts, stream.length]) {
        out.push(...r.push(stream.subarray(at, cut)));
        at = cut;
      }
      expect(out.map((f) => f.length)).toEqual([100, 60]);
      expect(out[0]!.every((b) => b === 7)).toBe(true);
    }
  });

  it("of an invalid length break the connection before anything is allocated", () => {
    for (const [n, inner] of [
      [20, "Invalid frame length 20 (expected 60 to 1000 bytes)"],
      [1001, "Invalid frame length 1001 (expected 60 to 1000 bytes)"],
      [-1, "Invalid frame length -1 (expected 60 to 1000 bytes)"],
    ] as const) {
      const head = new Uint8Array(4);
      new DataView(head.buffer).setInt32(0, n, true);
      const r = new FrameReader(1000);
      let error: unknown;
      try {
        r.push(head);
      } catch (e) {
        error = e;
      }
      expect(error).toBeInstanceOf(EQZConnectionFailure);
      expect((error as EQZConnectionFailure).message).toBe("Remote host connection lost");
      expect((error as EQZConnectionFailure).innerException?.message).toBe(inner);
    }
  });

  it("may be as long as the largest message a receiver accepts, and no longer", () => {
    const head = (n: number) => {
      const h = new Uint8Array(4);
      new DataView(h.buffer).setInt32(0, n, true);
      return h;
    };
    // A frame holds one message: the longest one the codec takes waits for its bytes.
    expect(new FrameReader().push(head(MaxReceivedMessageSize))).toEqual([]);
    let error: unknown;
    try {
      new FrameReader().push(head(MaxReceivedMessageSize + 1));
    } catch (e) {
      error = e;
    }
    expect((error as EQZConnectionFailure).innerException?.message).toBe(
      "Invalid frame length 536870913 (expected 60 to 536870912 bytes)",
    );
  });
});

describe("asynchronous transport", () => {
  it("matches replies by message id and hands the server's requests to the session", async () => {
    const [page, server] = channelPair();
    const t = new MessageTransportAsync(page);
    const served: number[] = [];
    t.sink = { processMessage: (m) => served.push(m.methodId), transportFailed: () => undefined };
    const a = message(32, MessageType.Request, 5);
    const b = message(32, MessageType.Request, 6);
    const pa = t.sendReceive(a);
    const pb = t.sendReceive(b);
    const req = new MessageData();
    req.writeRequestHeader(MessageType.Request, 1, 2, 77);
    // Replies in the other order, a request of the server between them, all in one block.
    const blocks = [message(24, MessageType.Response, 6), req, message(20, MessageType.Exception, 5)].map((m) =>
      frameMessage(m.bytes()),
    );
    const joined = new Uint8Array(blocks.reduce((n, x) => n + x.length, 0));
    let at = 0;
    for (const x of blocks) joined.set(x, (at += x.length) - x.length);
    server.send(joined);
    expect((await pb).messageType).toBe(MessageType.Response);
    expect((await pa).messageType).toBe(MessageType.Exception);
    expect(served).toEqual([77]);
  });

  it("takes a reply from either channel", async () => {
    const [page, server] = channelPair();
    const [pageNote, serverNote] = channelPair();
    const t = new MessageTransportAsync(page, pageNote);
    const waiting = t.sendReceive(message(32, MessageType.Request, 9));
    // The server's writer sent a reply together with a notification that followed it.
    serverNote.send(frameMessage(message(20, MessageType.Response, 9).bytes()));
    expect((await waiting).messageId).toBe(9);
    void server;
    t.send(message(32, MessageType.Notification, 10), true);
    t.send(message(32, MessageType.Notification, 11));
    expect([page.sent.length, pageNote.sent.length]).toEqual([2, 1]);
  });

  it("runs over WebSocket-like objects: binary messages only", () => {
    const ws = {
      binaryType: "blob",
      sent: [] as unknown[],
      closed: 0,
      send(d: unknown) {
        this.sent.push(d);
      },
      close() {
        this.closed++;
      },
      onmessage: null as ((ev: { data: unknown }) => void) | null,
      onclose: null as ((ev: unknown) => void) | null,
      onerror: null as ((ev: unknown) => void) | null,
    };
    const ch = webSocketChannel(ws);
    expect(ws.binaryType).toBe("arraybuffer");
    const got: number[] = [];
    let closes = 0;
    ch.onmessage = (d) => got.push(d.length);
    ch.onclose = () => closes++;
    ws.onmessage!({ data: new ArrayBuffer(5) });
    ws.onmessage!({ data: new Uint8Array(7) });
    expect(got).toEqual([5, 7]);
    ws.onmessage!({ data: "text" });
    expect(ws.closed).toBe(1);
    ws.onerror!({});
    ws.onclose!({});
    expect(closes).toBe(1);
  });

  it("fails every waiting call when the peer goes, and every later one", async () => {
    const [page, server] = channelPair();
    const host = new SessionHost();
    const t = new MessageTransportAsync(page);
    const session = new Session(host, t, 0);
    const request = () => {
      const m = new MessageData();
      m.staticDataSize = 32;
      m.writeRequestHeader(MessageType.Request, 0, 5, 100);
      return session.dispatchMessage(m);
    };
    const waiting = request();
    server.close();
    const e = await waiting.catch((x: unknown) => x);
    expect(e).toBeInstanceOf(EQZDisconnectedSessionException);
    expect((e as Error).message).toBe("Server connection lost");
    expect((e as EQZDisconnectedSessionException).innerException?.message).toBe("Remote host connection lost");
    expect(session.closed).toBe(true);
    await expect(request()).rejects.toThrow("Server connection lost");
  });

  it("numbers messages per session, wrapping to the lowest integer", async () => {
    const [page, server] = channelPair();
    const ids: number[] = [];
    server.onmessage = (b) => {
      for (const f of new FrameReader().push(b)) ids.push(new DataView(f.buffer).getInt32(16, true));
    };
    const session = new Session(new SessionHost(), new MessageTransportAsync(page), 0);
    (session as unknown as { messageCounter: number }).messageCounter = 2147483646;
    for (let i = 0; i < 3; ++i) {
      const m = new MessageData();
      m.staticDataSize = 32;
      m.writeRequestHeader(MessageType.Notification, 0, 5, 100);
      await session.dispatchMessage(m);
    }
    await settle();
    expect(ids).toEqual([2147483647, -2147483648, -2147483647]);
  });
});
