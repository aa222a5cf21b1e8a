import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { EQZException, EQZLockedSessionException } from "../rpc/exceptions";
import { ActivityResetMs, LockProbeMs, LockTexts, SessionLock } from "./session_lock";

const locked = () => new EQZLockedSessionException("Failed to perform the operation because the session is locked");

// A lock over a clock the test moves, counting the idle timer's restarts.
function setUp(reset: () => Promise<void> = async () => {}) {
  const clock = { t: 1_000_000 };
  const resets: number[] = [];
  const lock = new SessionLock(
    () => {
      resets.push(clock.t);
      return reset();
    },
    () => clock.t,
  );
  return { clock, resets, lock };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the user's activity restarts the session's idle timer", () => {
  // Activities at these times after the first: the restarts the server is asked for.
  it.each([
    ["the first activity restarts it", [0], [0]],
    ["a burst within the period restarts it once", [0, 1, 500, ActivityResetMs - 1], [0]],
    ["an activity a whole period after the last restart restarts it again", [0, ActivityResetMs - 1, ActivityResetMs], [0, ActivityResetMs]],
    ["the period counts from the last restart, not from the last activity", [0, 6_000, 12_000, 18_000, 21_000], [0, 12_000]],
    ["activities spaced over the period each restart it", [0, ActivityResetMs, 2 * ActivityResetMs + 1], [0, ActivityResetMs, 2 * ActivityResetMs + 1]],
  ])("%s", async (_, at, expected) => {
    const { clock, resets, lock } = setUp();
    const start = clock.t;
    for (const t of at) {
      clock.t = start + t;
      lock.noteActivity();
    }
    await settle();
    expect(resets.map((t) => t - start)).toEqual(expected);
  });

  it("asks nothing while the session is locked, and counts the unlock as a restart", async () => {
    const { clock, resets, lock } = setUp();
    lock.setUnlocker({ UnLock: async () => {} });
    lock.noteLocked();
    lock.noteActivity();
    expect(resets).toEqual([]);
    const unlockedAt = clock.t;
    await lock.unlock();
    lock.noteActivity();
    clock.t = unlockedAt + ActivityResetMs - 1;
    lock.noteActivity();
    expect(resets).toEqual([]);
    clock.t = unlockedAt + ActivityResetMs;
    lock.noteActivity();
    expect(resets).toEqual([unlockedAt + ActivityResetMs]);
  });

  it.each([
    ["the lock's refusal shows the lock form", locked(), true],
    ["another refusal leaves the page as it is", new EQZException("The connection was lost"), false],
  ])("a restart refused: %s", async (_, error, shown) => {
    const { lock } = setUp(() => Promise.reject(error));
    lock.noteActivity();
    await settle();
    expect(lock.locked.get()).toBe(shown);
  });

  it("does nothing without a way to restart the timer", () => {
    const lock = new SessionLock(null, () => 0);
    expect(() => lock.noteActivity()).not.toThrow();
    expect(lock.locked.get()).toBe(false);
  });
});

describe("the lock form", () => {
  it.each([
    ["the lock's own class", locked(), true],
    ["an error of that name from elsewhere", Object.assign(new Error("locked"), { name: "EQZLockedSessionException" }), true],
    ["another server error", new EQZException("Access violation"), false],
    ["something that is no error", "EQZLockedSessionException", false],
  ])("a refused call of %s covers the page: %s", (_, error, covers) => {
    const lock = new SessionLock();
    expect(lock.noteRefusal(error)).toBe(covers);
    expect(lock.locked.get()).toBe(covers);
  });

  it("stays while the unlock fails and lifts when it goes through", async () => {
    const lock = new SessionLock();
    lock.noteLocked();
    await expect(lock.unlock()).rejects.toThrow(LockTexts.cannotUnlock);
    let refuse = true;
    lock.setUnlocker({
      UnLock: async () => {
        if (refuse) throw new EQZException("Wrong password");
      },
    });
    await expect(lock.unlock()).rejects.toThrow("Wrong password");
    expect(lock.locked.get()).toBe(true);
    refuse = false;
    await lock.unlock();
    expect(lock.locked.get()).toBe(false);
  });
});

describe("the lock's watch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks once a period, never twice at once, not while locked, and shows the lock it meets", async () => {
    const lock = new SessionLock();
    const answers: (() => void)[] = [];
    let asked = 0;
    let refuse = false;
    const stop = lock.watch(() => {
      ++asked;
      if (refuse) return Promise.reject(locked());
      return new Promise<void>((r) => answers.push(r));
    });
    await vi.advanceTimersByTimeAsync(LockProbeMs - 1);
    expect(asked).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toBe(1);
    // The first question is not answered yet: the next periods ask nothing.
    await vi.advanceTimersByTimeAsync(2 * LockProbeMs);
    expect(asked).toBe(1);
    answers.shift()!();
    refuse = true;
    await vi.advanceTimersByTimeAsync(LockProbeMs);
    expect([asked, lock.locked.get()]).toEqual([2, true]);
    await vi.advanceTimersByTimeAsync(3 * LockProbeMs);
    expect(asked).toBe(2);
    stop();
    lock.locked.set(false);
    await vi.advanceTimersByTimeAsync(3 * LockProbeMs);
    expect(asked).toBe(2);
  });
});
