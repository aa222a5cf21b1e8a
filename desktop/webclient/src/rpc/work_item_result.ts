// The answer of a call that an asynchronous twin (<Name>Async) ran on the server's pool: the
// twin answers its work item at once; once the item has finished, its ReadResult replies with
// the call's var and out values and result in the call's own reply layout, so they decode
// by that layout here.
import { IQZWorkItem_ReadResult_Layout } from "../generated/qz.core";
import type { IQZWorkItem_Proxy } from "../generated/qz.core.rpc";
import type { MethodLayout, WireValues } from "./wire";

// The layout of ReadResult that decodes the answer of the call of the given layout.
export function workItemResultLayout(call: MethodLayout): MethodLayout {
  return { ...IQZWorkItem_ReadResult_Layout, reply: call.reply };
}

// The answer of a finished item (its failure raised, as the server raises it).
export function readWorkItemResult(item: IQZWorkItem_Proxy, call: MethodLayout): Promise<WireValues> {
  return item.$call(workItemResultLayout(call), {});
}

export interface FollowOptions {
  sleep?: (ms: number) => Promise<void>;
  pollMs?: number;
  // Asked between the polls: true stops following (the answer is then null).
  cancelled?: () => boolean;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Follows an item to its end and answers the call's values (none asked for without a call
// layout: the call answers nothing): its failure is raised; null when the caller stopped
// following. The item is disposed of either way.
export async function followWorkItem(item: IQZWorkItem_Proxy, call: MethodLayout | null, options: FollowOptions = {}): Promise<WireValues | null> {
  const sleep = options.sleep ?? wait;
  try {
    while (!(await item.get_Finished())) {
      if (options.cancelled?.()) return null;
      await sleep(options.pollMs ?? 50);
    }
    if (await item.get_Failed()) await item.RaiseException();
    return call ? await readWorkItemResult(item, call) : {};
  } finally {
    item.$dispose();
  }
}
