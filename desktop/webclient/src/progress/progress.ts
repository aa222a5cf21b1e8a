// The progress of a long operation as its form shows it: the operation's own percent and
// status text, the processes of the session under way, the parts of the operation under way
// (a run's nodes) and its cancel. The watcher asks the source twice a second (a question that
// fails keeps what was shown), and stops when it is stopped; a cancel is asked for once (again
// only after it failed).
export interface ProgressStatus {
  readonly percent: number;
  readonly text: string;
}

// A process as the form lists it.
export interface ProgressProcess extends ProgressStatus {
  readonly caption: string;
}

// What the form reads of a long operation.
export interface ProgressSource {
  progress(): Promise<ProgressStatus>;
  // The session's processes under way, in the tracker's order.
  processes?(): Promise<ProgressProcess[]>;
  // The operation's own parts under way (a run's nodes), with what they report.
  details?(): Promise<ProgressProcess[]>;
  // Asks the operation to stop; none: it cannot be cancelled.
  cancel?(): Promise<void>;
}

export interface ProgressState extends ProgressStatus {
  readonly processes: readonly ProgressProcess[];
  readonly details: readonly ProgressProcess[];
  readonly cancelling: boolean;
}

export const ProgressIntervalMs = 500;

export const InitialProgress: ProgressState = { percent: 0, text: "", processes: [], details: [], cancelling: false };

// A percent as the form draws it: 0 to 100, whole.
export function clampPercent(percent: number): number {
  if (!Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, Math.round(percent)));
}

export interface ProgressTimer {
  set(tick: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const windowTimer: ProgressTimer = {
  set: (tick, ms) => setInterval(tick, ms),
  clear: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export class ProgressWatcher {
  state: ProgressState = InitialProgress;
  private handle: unknown = null;
  private alive = false;
  // The rounds asked so far, and for each question the round whose answer is shown: an answer
  // that comes after a later round's is dropped (the percent never steps back to an old one).
  private rounds = 0;
  private readonly shown = { progress: 0, processes: 0, details: 0 };

  constructor(
    private readonly source: ProgressSource,
    private readonly onChange: (state: ProgressState) => void,
    private readonly intervalMs = ProgressIntervalMs,
    private readonly timer: ProgressTimer = windowTimer,
  ) {}

  private update(change: Partial<ProgressState>): void {
    if (!this.alive) return;
    this.state = { ...this.state, ...change };
    this.onChange(this.state);
  }

  // One round of questions; answers that come after stop(), or after those of a later round,
  // are dropped.
  tick(): Promise<void> {
    const round = ++this.rounds;
    const ignore = () => undefined;
    const answer = (question: keyof ProgressWatcher["shown"], change: Partial<ProgressState>) => {
      if (this.shown[question] > round) return;
      this.shown[question] = round;
      this.update(change);
    };
    return Promise.all([
      this.source.progress().then((p) => answer("progress", { percent: clampPercent(p.percent), text: p.text }), ignore),
      this.source.processes?.().then((processes) => answer("processes", { processes }), ignore),
      this.source.details?.().then((details) => answer("details", { details }), ignore),
    ]).then(() => undefined);
  }

  start(): void {
    if (this.alive) return;
    this.alive = true;
    void this.tick();
    this.handle = this.timer.set(() => void this.tick(), this.intervalMs);
  }

  stop(): void {
    this.alive = false;
    if (this.handle !== null) this.timer.clear(this.handle);
    this.handle = null;
  }

  get cancellable(): boolean {
    return !!this.source.cancel;
  }

  // Asks for the cancel once; its failure is raised to the caller, and the cancel can be
  // asked for again.
  async cancel(): Promise<void> {
    if (!this.source.cancel || this.state.cancelling) return;
    this.update({ cancelling: true });
    try {
      await this.source.cancel();
    } catch (e) {
      this.update({ cancelling: false });
      throw e;
    }
  }
}
