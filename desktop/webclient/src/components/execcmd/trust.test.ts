import { describe, expect, it } from "vitest";

import { IQZModelPackage_GUID } from "../../generated/qz.package";
import type { IQZLocalOrmelinServerSession_Proxy } from "../../generated/qz.server.rpc";
import type { ObjectProxy } from "../../rpc/proxy";
import { TrustTexts, packageTrust } from "./trust";

// A server session that knows one package's trust, and records every call it gets.
function session(trusted: { value: boolean }, calls: string[]) {
  return new Proxy(
    {},
    {
      get: (_t, name: string) => {
        if (name === "then") return undefined;
        return async (...args: unknown[]) => {
          calls.push(name);
          if (name === "IsPackageTrusted") return trusted.value;
          if (name === "TrustPackage") trusted.value = args[0] !== null;
          return undefined;
        };
      },
    },
  ) as IQZLocalOrmelinServerSession_Proxy;
}
const pkg = { $queryInterface: async () => ({ get_FileName: async () => "/data/sales.tvp" }) } as unknown as ObjectProxy;
const finder = (found: ObjectProxy | null) => async (guid: string) => (guid === IQZModelPackage_GUID ? found : null);

describe("the trust of a program execution node's package", () => {
  it("tells a package that is not trusted, and trusts it on the user's word; nothing else is asked of the server", async () => {
    const calls: string[] = [];
    const trust = packageTrust(session({ value: false }, calls), finder(pkg));
    expect(await trust.state()).toBe("not-trusted");
    await trust.trust();
    expect(await trust.state()).toBe("trusted");
    expect(await trust.name()).toBe("/data/sales.tvp");
    // Only the record is asked and written: no run, no command.
    expect(calls).toEqual(["IsPackageTrusted", "TrustPackage", "IsPackageTrusted"]);
  });

  it.each([
    ["without a server session", false, true],
    ["without a package in the node's scope", true, false],
  ])("cannot tell %s", async (_what, withSession, withPackage) => {
    const calls: string[] = [];
    const trust = packageTrust(withSession ? session({ value: true }, calls) : null, finder(withPackage ? pkg : null));
    expect(await trust.state()).toBe("unknown");
    await expect(trust.trust()).rejects.toThrow(TrustTexts.unknown);
    expect(calls).toEqual([]);
  });

  it("names a draft as this package in the prompt", () => {
    expect(TrustTexts.prompt("")).toMatch(/^Trust this package\?/);
    expect(TrustTexts.prompt("/data/sales.tvp")).toMatch(/^Trust the package \/data\/sales.tvp\?/);
  });
});
