// The session's lock as the page follows it. The server locks a session that stayed idle for
// its lock timeout: from then on it refuses the session's calls ("Failed to perform the
// operation because the session is locked") until the session's client unlocks it. The page
// learns of the lock from the server's notice, when the server sends one, or from the first
// refused call; the lock form then covers the page until the unlock has gone through.
//
// While the user works, the page restarts the session's idle timer (at most once per
// ActivityResetMs), so that a session is locked only when its user is away.
import { EQZLockedSessionException } from "../rpc/exceptions";
import { Store } from "./store";

export const ActivityResetMs = 10_000;
// How often the page asks whether the session is still served (a call the lock refuses).
export const LockProbeMs = 5_000;

export const LockTexts = {
  title: "Session locked",
  message: "The session was locked because it stayed idle. Unlock it to go on working.",
  unlock: "Unlock",
  cannotUnlock: "The server offers no unlock for this session: reload the page to start a new one.",
} as const;

export function isLockedRefusal(e: unknown): boolean {
  return e instanceof EQZLockedSessionException || (e instanceof Error && e.name === "EQZLockedSessionException");
}

export interface Unlocker {
  UnLock(): Promise<void>;
}

export class SessionLock {
  readonly locked = new Store(false);
  private unlocker: Unlocker | null = null;
  private lastReset = -Infinity;

  constructor(
    // Restarts the session's idle timer on the server.
    private readonly resetIdle: (() => Promise<void>) | null = null,
    private readonly now: () => number = () => Date.now(),
  ) {}

  setUnlocker(unlocker: Unlocker | null): void {
    this.unlocker = unlocker;
  }

  get canUnlock(): boolean {
    return this.unlocker !== null;
  }

  // The server's notice, or a refused call: the lock form shows. Answers whether the error
  // was the lock's refusal.
  noteRefusal(e: unknown): boolean {
    if (!isLockedRefusal(e)) return false;
    this.locked.set(true);
    return true;
  }

  noteLocked(): void {
    this.locked.set(true);
  }

  // Lifts the lock; the form stays when the unlock fails (its error is raised).
  async unlock(): Promise<void> {
    if (!this.unlocker) throw new Error(LockTexts.cannotUnlock);
    await this.unlocker.UnLock();
    this.lastReset = this.now();
    this.locked.set(false);
  }

  // Asks the server every periodMs with a call that the lock refuses (a served call does not
  // restart the idle timer), so that the form covers the page soon after the lock, not only at
  // the user's next action. Answers the end of the watch.
  watch(probe: () => Promise<unknown>, periodMs = LockProbeMs): () => void {
    let busy = false;
    const timer = setInterval(() => {
      if (busy || this.locked.get()) return;
      busy = true;
      probe()
        .catch((e: unknown) => this.noteRefusal(e))
        .finally(() => {
          busy = false;
        });
    }, periodMs);
    return () => clearInterval(timer);
  }

  // The user did something: the idle timer restarts (not while locked, when the server
  // refuses it, and not more often than ActivityResetMs).
  noteActivity(): void {
    if (!this.resetIdle || this.locked.get()) return;
    const t = this.now();
    if (t - this.lastReset < ActivityResetMs) return;
    this.lastReset = t;
    this.resetIdle().catch((e: unknown) => this.noteRefusal(e));
  }
}

// The page's one lock (set up at the start of the main form).
export const sessionLock = { current: new SessionLock() };
