// The page's message transport: two byte channels to the server (requests and
// notifications, each WebSocket-like), the framing of messages on them and the matching of
// replies to the requests waiting for them.
//
// Frames, both directions: int32 length L (never below 60: a shorter message is padded with
// zeros), then L bytes. A received L below 60 or above the cap breaks the connection before
// anything is allocated for the frame.
import { EQZConnectionFailure } from "./exceptions";
import { MaxReceivedMessageSize, MessageData, MessageType } from "./message";

export const MinFrameLength = 60;
// A frame holds one message: the cap is that of the messages a receiver accepts.
export const DefaultMaxFrameLength = MaxReceivedMessageSize;

export const TransportTexts = {
  connectionLost: "Remote host connection lost",
  invalidFrameLength: (n: number, cap: number) =>
    `Invalid frame length ${n} (expected ${MinFrameLength} to ${cap} bytes)`,
} as const;

// One byte channel: a WebSocket carrying binary messages, or a test's in-process pipe.
// A message may hold any part of the frame stream.
export interface MessageChannel {
  send(data: Uint8Array): void;
  close(): void;
  onmessage: ((data: Uint8Array) => void) | null;
  // The channel closed or failed (error: the reason, when there is one).
  onclose: ((error?: Error) => void) | null;
}

// The subset of the DOM WebSocket (and npm ws) that a channel needs.
export interface WebSocketLike {
  binaryType: string;
  send(data: ArrayBufferView | ArrayBuffer): void;
  close(): void;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export function webSocketChannel(ws: WebSocketLike): MessageChannel {
  ws.binaryType = "arraybuffer";
  const channel: MessageChannel = {
    send: (data) => ws.send(data),
    close: () => ws.close(),
    onmessage: null,
    onclose: null,
  };
  ws.onmessage = (ev) => {
    const d = ev.data;
    if (d instanceof ArrayBuffer) channel.onmessage?.(new Uint8Array(d));
    else if (ArrayBuffer.isView(d)) channel.onmessage?.(new Uint8Array(d.buffer, d.byteOffset, d.byteLength));
    else {
      // A text message is not part of the protocol.
      ws.close();
    }
  };
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    channel.onclose?.();
  };
  ws.onclose = close;
  ws.onerror = close;
  return channel;
}

// The frame of a message: the length word and the message, padded to 60 bytes.
export function frameMessage(message: Uint8Array): Uint8Array {
  const length = Math.max(message.length, MinFrameLength);
  const frame = new Uint8Array(4 + length);
  new DataView(frame.buffer).setInt32(0, length, true);
  frame.set(message, 4);
  return frame;
}

// Splits the bytes of one channel into frames, whatever the blocks they arrive in.
export class FrameReader {
  private pending: Uint8Array[] = [];
  private pendingSize = 0;
  private frameLength = -1;

  constructor(private readonly maxFrameLength = DefaultMaxFrameLength) {}

  // Answers the frames completed by a block; raises on an invalid length.
  push(block: Uint8Array): Uint8Array[] {
    const out: Uint8Array[] = [];
    this.pending.push(block.slice());
    this.pendingSize += block.length;
    for (;;) {
      if (this.frameLength < 0) {
        if (this.pendingSize < 4) break;
        const head = this.take(4);
        const n = new DataView(head.buffer, head.byteOffset, 4).getInt32(0, true);
        if (n < MinFrameLength || n > this.maxFrameLength) {
          const inner = new EQZConnectionFailure(TransportTexts.invalidFrameLength(n, this.maxFrameLength));
          throw new EQZConnectionFailure(TransportTexts.connectionLost, undefined, inner);
        }
        this.frameLength = n;
      }
      if (this.pendingSize < this.frameLength) break;
      out.push(this.take(this.frameLength));
      this.frameLength = -1;
    }
    return out;
  }

  private take(n: number): Uint8Array {
    const out = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const first = this.pending[0]!;
      const k = Math.min(first.length, n - at);
      out.set(first.subarray(0, k), at);
      at += k;
      if (k === first.length) this.pending.shift();
      else this.pending[0] = first.subarray(k);
    }
    this.pendingSize -= n;
    return out;
  }
}

// Where the transport hands what is not a reply, and tells that the connection is gone.
export interface TransportSink {
  processMessage(message: MessageData): void;
  transportFailed(error: Error): void;
}

interface Pending {
  resolve(m: MessageData): void;
  reject(e: Error): void;
}

// The asynchronous transport: a request records a pending completion under its message id;
// replies and exceptions complete it, requests and notifications of the server go to the
// sink, other types are ignored. A failure of either channel fails every pending call and
// every later one with "Remote host connection lost".
export class MessageTransportAsync {
  sink: TransportSink | null = null;
  private readonly pending = new Map<number, Pending>();
  private failure: Error | null = null;

  constructor(
    private readonly main: MessageChannel,
    private readonly notification: MessageChannel | null = null,
    maxFrameLength = DefaultMaxFrameLength,
  ) {
    for (const ch of notification ? [main, notification] : [main]) {
      const reader = new FrameReader(maxFrameLength);
      ch.onmessage = (block) => {
        if (this.failure) return;
        let frames: Uint8Array[];
        try {
          frames = reader.push(block);
        } catch (e) {
          this.fail(e as Error);
          return;
        }
        for (const f of frames) this.deliver(f);
      };
      ch.onclose = (error) =>
        this.fail(error ?? new EQZConnectionFailure(TransportTexts.connectionLost));
    }
  }

  get closed(): boolean {
    return this.failure !== null;
  }

  // Sends a request and answers its reply (or exception message).
  sendReceive(request: MessageData): Promise<MessageData> {
    if (this.failure) return Promise.reject(this.failure);
    const id = request.messageId;
    return new Promise<MessageData>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.main.send(frameMessage(request.bytes()));
      } catch (e) {
        this.pending.delete(id);
        reject(e as Error);
      }
    });
  }

  // Sends a message without waiting: on the notification channel when asked and present.
  send(message: MessageData, notificationChannel = false): void {
    if (this.failure) throw this.failure;
    const ch = notificationChannel && this.notification ? this.notification : this.main;
    ch.send(frameMessage(message.bytes()));
  }

  close(): void {
    this.fail(new EQZConnectionFailure(TransportTexts.connectionLost));
    this.main.close();
    this.notification?.close();
  }

  private deliver(frame: Uint8Array): void {
    let m: MessageData;
    try {
      m = MessageData.received(frame);
      m.checkReceivedHeader();
    } catch {
      return; // a damaged message is dropped
    }
    switch (m.messageType) {
      case MessageType.Response:
      case MessageType.Exception: {
        const p = this.pending.get(m.messageId);
        if (!p) return; // a reply of a call given up earlier
        this.pending.delete(m.messageId);
        p.resolve(m);
        return;
      }
      case MessageType.Request:
      case MessageType.Notification:
        this.sink?.processMessage(m);
        return;
      default:
        return;
    }
  }

  private fail(error: Error): void {
    if (this.failure) return;
    this.failure =
      error instanceof EQZConnectionFailure && error.message === TransportTexts.connectionLost
        ? error
        : new EQZConnectionFailure(TransportTexts.connectionLost, undefined, error);
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(this.failure);
    this.sink?.transportFailed(this.failure);
  }
}
