import { afterEach, describe, expect, it } from "vitest";

import { answeringDialogs } from "../../testing/host_dialogs";
import { TextFileFilter } from "../../imports/textfile/textfile";
import { TargetFields } from "./textfile";

let dialogs: ReturnType<typeof answeringDialogs> | null = null;
afterEach(() => {
  dialogs?.remove();
  dialogs = null;
});

describe("the text file export's editor", () => {
  // The name field's button opens the host's save dialog at the name the field holds.
  it.each([
    ["the name given", "out/old.csv", "out/old.csv"],
    ["no name yet", undefined, ""],
    ["an empty name", "", ""],
  ] as const)("offers %s to the save dialog", async (_case, current, offered) => {
    dialogs = answeringDialogs("/data/new.csv");
    const field = TargetFields.find((f) => f.name === "FileName");
    expect(await field?.onTrigger?.(current)).toBe("/data/new.csv");
    expect(dialogs.asked.save).toEqual([[offered, TextFileFilter, 1, "csv", "", 0]]);
  });

  it("gives no name when the save dialog is cancelled", async () => {
    dialogs = answeringDialogs("");
    const field = TargetFields.find((f) => f.name === "FileName");
    expect(await field?.onTrigger?.("out/old.csv")).toBeNull();
  });
});
