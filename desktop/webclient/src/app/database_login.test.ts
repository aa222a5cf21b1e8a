import { describe, expect, it } from "vitest";

import { DatabaseLogins } from "./database_login";

// A pending login of the server: what it shows and the answers it got.
function login(tag: string, hasUserName = false) {
  const answers: string[] = [];
  return {
    answers,
    proxy: {
      HasUserName: async () => hasUserName,
      get_DatabaseTag: async () => tag,
      get_DatabasePath: async () => `/data/${tag}.db`,
      get_UserName: async () => "stored",
      Login: async (user: string, password: string) => void answers.push(`Login(${user},${password})`),
      LoginIgnore: async () => void answers.push("LoginIgnore"),
      $dispose: () => void answers.push("disposed"),
    },
  };
}

describe("database logins", () => {
  it("queues the server's logins in order and answers each once", async () => {
    const logins = new DatabaseLogins({ get_OnDatabaseLoginPrompt: async () => null });
    const a = login("Sales");
    const b = login("Stock", true);
    await logins.arrive(a.proxy as never);
    await logins.arrive(b.proxy as never);
    const [first, second] = logins.pending.get();
    expect(first).toMatchObject({ tag: "Sales", path: "/data/Sales.db", hasUserName: false, userName: "" });
    expect(second).toMatchObject({ tag: "Stock", hasUserName: true, userName: "stored" });

    // OK: the password typed; a kind without a user name keeps its own.
    await logins.answer(first!, { userName: "typed", password: "secret" });
    expect(a.answers).toEqual(["Login(,secret)", "disposed"]);
    expect(logins.pending.get()).toEqual([second]);
    // Cancel: LoginIgnore.
    await logins.answer(second!, null);
    expect(b.answers).toEqual(["LoginIgnore", "disposed"]);
    expect(logins.pending.get()).toEqual([]);
  });

  it("sends the user name typed when the kind asks for one", async () => {
    const logins = new DatabaseLogins({ get_OnDatabaseLoginPrompt: async () => null });
    const a = login("Sales", true);
    await logins.arrive(a.proxy as never);
    await logins.answer(logins.pending.get()[0]!, { userName: "anna", password: "pw" });
    expect(a.answers[0]).toBe("Login(anna,pw)");
  });

  it("subscribes without a connection point and does nothing", async () => {
    const logins = new DatabaseLogins({ get_OnDatabaseLoginPrompt: async () => null });
    await logins.subscribe();
    await logins.dispose();
    expect(logins.pending.get()).toEqual([]);
  });
});
