// A view kind is offered for a socket only when each of its inputs takes it, as a link to the
// kind's view would be checked: the first refusal decides, an input without constraints takes
// any socket, a kind without inputs or a missing socket is never offered, and every proxy read
// is given back.
import { describe, expect, it } from "vitest";

import { ConnectLinkMode, type ViewInputDefs, viewInputsTake } from "./view_inputs";

// Inputs by what their constraints answer: true or false, or null for no constraints.
function kind(answers: (boolean | null)[]) {
  const asked: number[] = [];
  const modes: number[] = [];
  let live = 0;
  const disposable = <T extends object>(o: T) => {
    live += 1;
    return { ...o, $dispose: () => void (live -= 1) };
  };
  const defs: ViewInputDefs = {
    get_Count: async () => answers.length,
    getItem: async (i) =>
      disposable({
        get_SocketDef: async () =>
          disposable({
            get_ConstraintDefs: async () =>
              answers[i] === null
                ? null
                : disposable({
                    VerifySocket: async (socket: object | null, mode: number) => {
                      asked.push(i);
                      modes.push(mode);
                      return socket !== null && answers[i] === true;
                    },
                  }),
          }),
      }),
  };
  return { defs, asked, modes, live: () => live };
}

describe("viewInputsTake", () => {
  const socket = {};
  const cases: { name: string; answers: (boolean | null)[]; taken: boolean; asked: number[] }[] = [
    { name: "one input that takes it", answers: [true], taken: true, asked: [0] },
    { name: "one input that refuses it", answers: [false], taken: false, asked: [0] },
    { name: "every input takes it", answers: [true, true, true], taken: true, asked: [0, 1, 2] },
    { name: "the first takes it, the second refuses", answers: [true, false], taken: false, asked: [0, 1] },
    { name: "the first refuses: the rest are not asked", answers: [false, true], taken: false, asked: [0] },
    { name: "an input without constraints takes any", answers: [null, true], taken: true, asked: [1] },
    { name: "a later input refuses after one without constraints", answers: [null, false], taken: false, asked: [1] },
    { name: "a kind without inputs", answers: [], taken: false, asked: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const k = kind(c.answers);
      expect(await viewInputsTake(k.defs, socket)).toBe(c.taken);
      expect(k.asked).toEqual(c.asked);
      expect(k.modes.every((m) => m === ConnectLinkMode)).toBe(true);
      expect(k.live()).toBe(0);
    });
  }

  it("takes nothing without a socket or without the kind's inputs", async () => {
    const k = kind([true]);
    expect(await viewInputsTake(k.defs, null)).toBe(false);
    expect(k.asked).toEqual([]);
    expect(await viewInputsTake(null, socket)).toBe(false);
  });

  it("gives the proxies back when a check fails", async () => {
    const k = kind([true]);
    const failing: ViewInputDefs = {
      get_Count: async () => 1,
      getItem: async (i) => {
        const item = await k.defs.getItem(i);
        return {
          get_SocketDef: async () => {
            const def = await item!.get_SocketDef();
            return {
              get_ConstraintDefs: async () => {
                const constraints = await def!.get_ConstraintDefs();
                return {
                  VerifySocket: async () => {
                    throw new Error("the server refused the call");
                  },
                  $dispose: () => constraints!.$dispose?.(),
                };
              },
              $dispose: () => def!.$dispose?.(),
            };
          },
          $dispose: () => item!.$dispose?.(),
        };
      },
    };
    await expect(viewInputsTake(failing, socket)).rejects.toThrow("the server refused the call");
    expect(k.live()).toBe(0);
  });
});
