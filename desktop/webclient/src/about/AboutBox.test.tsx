import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { IQZVariables_Proxy } from "../generated/qz.data.rpc";
import type { ObjectProxy } from "../rpc/proxy";
import { AboutContent, AboutTexts, VersionVariable, readServerVersion, versionText } from "./AboutBox";

// The server's version information: its variables by name, a value of null standing for a
// variable whose value is null.
function versionInfo(variables: [string, string | null][] | null) {
  const variable = ([name, value]: [string, string | null]) => ({
    get_Name: async () => name,
    get_Value: async () => ({ get_IsNull: async () => value === null, get_AsString: async () => value ?? "" }),
  });
  const info = {
    $queryInterface: async (kind: unknown) =>
      kind === IQZVariables_Proxy && variables
        ? { get_Count: async () => variables.length, getItem: async (i: number) => variable(variables[i]!) }
        : null,
  };
  return { get_Version: async () => info as unknown as ObjectProxy };
}

describe("the about box's version", () => {
  it.each([
    ["the ProductVersion among the variables", [["ProductName", "Tavrelo"], [VersionVariable, "2.4.1.1077"], ["Other", "x"]], "2.4.1.1077"],
    ["none when no variable is named so", [["ProductName", "Tavrelo"], ["productversion ", "9"]], null],
    ["none when its value is null", [[VersionVariable, null]], null],
    ["none when the information holds no variables", null, null],
  ] as [string, [string, string | null][] | null, string | null][])("reads %s", async (_, variables, version) => {
    expect(await readServerVersion(versionInfo(variables))).toBe(version);
  });

  it("is none when the server has no version information", async () => {
    expect(await readServerVersion({ get_Version: async () => null })).toBeNull();
  });

  it.each([
    ["a version", async () => "2.4.1", "Version 2.4.1"],
    ["none", async () => null, "Version unknown"],
    ["an empty version", async () => "", "Version unknown"],
    ["a failed question", () => Promise.reject(new Error("The session is locked")), "Version unknown"],
  ] as [string, () => Promise<string | null>, string][])("shows %s as its line", async (_, answer, line) => {
    expect(await versionText(answer())).toBe(line);
  });

  it("shows the product, the version line and the description", () => {
    const text = (version: string | null) => renderToStaticMarkup(<AboutContent version={version} />).replace(/<[^>]+>/g, "|");
    expect(text("Version 2.4.1")).toBe(`|${AboutTexts.product}||Version 2.4.1||${AboutTexts.description}|`);
    expect(text(null)).toContain("|…|");
    expect([AboutTexts.title, AboutTexts.product]).toEqual(["About Tavrelo Vessa", "Tavrelo Vessa"]);
  });
});
