// Database logins as the page answers them: a connection whose database asks for its
// password at connect time (its prompt is on) hands the server a pending login; the server
// passes it to this session's page, which shows the prompt (the database's tag, its path, a
// user name when the kind has one) and answers Login with what the user typed, or
// LoginIgnore on Cancel. Requests wait in their order; the server ends a wait that takes too
// long by itself, and an answer after that changes nothing.
import { IQZDatabaseLoginDelegate_InterfaceID } from "../generated/qz.server";
import type { IQZDelegateConnectionCookie_Proxy } from "../generated/qz.core.rpc";
import { type IQZBaseOrmelinServerSession_Proxy, type IQZDatabaseLogin_Proxy, IQZDatabaseLoginDelegateConnectionPoint_Proxy } from "../generated/qz.server.rpc";
import { Store } from "./store";

export const DatabaseLoginTexts = {
  title: (tag: string) => `Connection to "${tag}"`,
  path: "Database",
  userName: "User name",
  password: "Password",
  ok: "OK",
  cancel: "Cancel",
} as const;

// One login the server waits for.
export interface PendingLogin {
  readonly tag: string;
  readonly path: string;
  readonly userName: string;
  readonly hasUserName: boolean;
  readonly login: Pick<IQZDatabaseLogin_Proxy, "Login" | "LoginIgnore"> & { $dispose?(): void };
}

type LoginSession = Pick<IQZBaseOrmelinServerSession_Proxy, "get_OnDatabaseLoginPrompt">;

export class DatabaseLogins {
  // The logins waiting for an answer, the shown one first.
  readonly pending = new Store<readonly PendingLogin[]>([]);
  private cookie: IQZDelegateConnectionCookie_Proxy | null = null;
  // The page's delegate the server hands its logins to; it returns at once (the answer is a
  // call of its own).
  readonly sink = {
    remoteInterfaces: [IQZDatabaseLoginDelegate_InterfaceID] as readonly number[],
    Invoke: (login: IQZDatabaseLogin_Proxy | null): void => {
      if (login) void this.arrive(login).catch((e: unknown) => console.error(e));
    },
  };

  constructor(private readonly session: LoginSession) {}

  // Reads what the prompt shows and puts the login in the queue.
  async arrive(login: IQZDatabaseLogin_Proxy): Promise<void> {
    const hasUserName = await login.HasUserName();
    const entry: PendingLogin = {
      tag: await login.get_DatabaseTag(),
      path: await login.get_DatabasePath(),
      userName: hasUserName ? await login.get_UserName() : "",
      hasUserName,
      login,
    };
    this.pending.update((list) => [...list, entry]);
  }

  // Follows the server's logins (kept until dispose).
  async subscribe(): Promise<void> {
    if (this.cookie) return;
    const point = await this.session.get_OnDatabaseLoginPrompt();
    if (!point) return;
    try {
      const logins = await point.$queryInterface(IQZDatabaseLoginDelegateConnectionPoint_Proxy);
      if (logins) {
        try {
          this.cookie = await logins.Advise(this.sink);
        } finally {
          logins.$dispose();
        }
      }
    } finally {
      point.$dispose();
    }
  }

  // The user's answer to the first login: credentials (OK) or none (Cancel).
  async answer(entry: PendingLogin, credentials: { userName: string; password: string } | null): Promise<void> {
    this.pending.update((list) => list.filter((e) => e !== entry));
    try {
      if (credentials) await entry.login.Login(entry.hasUserName ? credentials.userName : entry.userName, credentials.password);
      else await entry.login.LoginIgnore();
    } finally {
      entry.login.$dispose?.();
    }
  }

  async dispose(): Promise<void> {
    const cookie = this.cookie;
    this.cookie = null;
    if (!cookie) return;
    await cookie.Unadvise().catch(() => undefined);
    cookie.$dispose();
  }
}
