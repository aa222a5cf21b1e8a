// Batched property reads: the request's selector tree, the reply's chunks read back by the
// readers the generated modules register, lists, ranges, interface getters, casts, and the
// errors that abort the whole request.
import { afterEach, describe, expect, it } from "vitest";

import * as C from "../generated/qz.core";
import * as P from "../generated/qz.proxy";
import { IQZProxyNode_Proxy } from "../generated/qz.proxy.rpc";
import { EQZException } from "./exceptions";
import { MessageData, MessageType } from "./message";
import { ObjectProxy } from "./proxy";
import {
  type ItemValues,
  getPropertyValues,
  readPropertyValuesReply,
  selectCustomItemRangePropertyDesc,
  selectCustomItemsPropertyDesc,
  selectInterfacePropertyDesc,
  selectIntfCastPropertyDesc,
  selectObjectIdPropertySelectorDesc,
  selectPropertyDescs,
  selectSelfPropertyDesc,
} from "./property_values";
import { ServiceOwner } from "./session";
import type { ServerObject } from "./testing/fake_server";
import { type Joined, join } from "./testing/harness";

const N = P.IQZProxyNode_InterfaceID;

function named(name: string, answer = 42): ServerObject {
  return {
    interfaces: [N, P.IQZProxyOther_InterfaceID],
    methods: {
      [P.IQZProxyNode_get_Name_MethodID]: () => ({ Result: name }),
      [P.IQZProxyOther_get_Answer_MethodID]: () => ({ Result: answer }),
    },
  };
}

// A list of n named items, with time-zone keys as simple items, and a getter of a child.
function list(n: number, child: ServerObject | null): ServerObject {
  const items = Array.from({ length: n }, (_, i) => named(`item ${i}`, i));
  return {
    interfaces: [N],
    methods: {
      [P.IQZProxyNode_get_Name_MethodID]: () => ({ Result: "list" }),
      [C.IQZList_get_Count_MethodID]: () => ({ Result: n }),
      [C.IQZList_getItem_MethodID]: (v) => ({ Result: items[v.Index as number] }),
      [C.IQZTimeZoneList_get_Count_MethodID]: () => ({ Result: n }),
      [C.IQZTimeZoneList_Key_MethodID]: (v) => ({ Result: `key ${v.Index}` }),
      [C.IQZReference_get_Target_MethodID]: () => ({ Result: child }),
    },
  };
}

let j: Joined | undefined;
afterEach(async () => {
  if (j && !j.session.closed) await j.session.disconnect();
  j = undefined;
});

async function root(object: ServerObject): Promise<ObjectProxy> {
  const main: ServerObject = {
    interfaces: [P.IQZProxyKinds_InterfaceID],
    methods: { [P.IQZProxyKinds_Arrays_MethodID]: () => ({ C: [], D: [], Result: [object] }) },
  };
  j = await join(main);
  return (await j.main.Arrays([], [], [], [0, 0, 0])).Result[0]!;
}

describe("batched property reads", () => {
  it("read several getters of an object in one exchange", async () => {
    const p = await root(named("alpha", 7));
    const before = j!.server.received.length;
    const values = await getPropertyValues(
      p,
      [...selectPropertyDescs(P.IQZProxyNode_get_Name_Layout, P.IQZProxyOther_get_Answer_Layout), selectSelfPropertyDesc()],
    );
    expect(j!.server.received.length).toBe(before + 1);
    expect(j!.server.received.at(-1)!.owner).toBe(ServiceOwner.PropertyValues);
    expect(values![0]).toBe("alpha");
    expect(values![1]).toBe(7);
    expect(values![2]).toBeInstanceOf(IQZProxyNode_Proxy);
    expect(values![2]).toBe(p);
  });

  it("are read through the session too", async () => {
    const p = await root(named("beta", 9));
    const getters = selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID, P.IQZProxyOther_get_Answer_MethodID);
    expect(await j!.session.getPropertyValues(p, getters)).toEqual(["beta", 9]);
    expect(await j!.session.getPropertyValues(p, getters, P.IQZProxyKinds_InterfaceID, true)).toBeNull();
    await expect(j!.session.getPropertyValues(p, getters, P.IQZProxyKinds_InterfaceID)).rejects.toThrow(EQZException);
  });

  it("walk lists, ranges and interface getters", async () => {
    const p = await root(list(12, named("child")));
    const values = await getPropertyValues(p, [
      selectCustomItemsPropertyDesc(C.IQZTimeZoneList_get_Count_MethodID, C.IQZTimeZoneList_Key_MethodID),
      selectCustomItemRangePropertyDesc(
        C.IQZList_get_Count_MethodID,
        C.IQZList_getItem_MethodID,
        5,
        20,
        selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID, P.IQZProxyOther_get_Answer_MethodID),
      ),
      selectInterfacePropertyDesc(C.IQZReference_get_Target_MethodID, selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID)),
      selectObjectIdPropertySelectorDesc(),
    ]);
    const all = values![0] as ItemValues;
    expect(all.totalCount).toBe(12);
    expect(all.items).toEqual(Array.from({ length: 12 }, (_, i) => `key ${i}`));
    const range = values![1] as ItemValues;
    expect([range.totalCount, range.rangeStartIndex, range.items.length]).toEqual([12, 5, 7]);
    expect(range.items[0]).toEqual(["item 5", 5]);
    expect(range.items[6]).toEqual(["item 11", 11]);
    expect(values![2]).toEqual(["child"]);
    expect((values![3] as { found: boolean }).found).toBe(true);
  });

  it("answer null for a null interface and an ignored failed cast", async () => {
    const p = await root(list(0, null));
    const values = await getPropertyValues(p, [
      selectInterfacePropertyDesc(C.IQZReference_get_Target_MethodID, selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID)),
      selectIntfCastPropertyDesc(P.IQZProxyKinds_InterfaceID, selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID), true),
      selectCustomItemsPropertyDesc(C.IQZList_get_Count_MethodID, C.IQZList_getItem_MethodID, selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID)),
      selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID)[0]!,
    ]);
    expect(values).toEqual([null, null, { totalCount: 0, rangeStartIndex: 0, items: [] }, "list"]);
    expect(
      await getPropertyValues(p, selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID), {
        interfaceId: P.IQZProxyKinds_InterfaceID,
        ignoreCastError: true,
      }),
    ).toBeNull();
  });

  it("abort the whole request on the server's error", async () => {
    const p = await root(list(12, null));
    await expect(
      getPropertyValues(p, [selectCustomItemRangePropertyDesc(C.IQZList_get_Count_MethodID, C.IQZList_getItem_MethodID, 10, 3)]),
    ).rejects.toThrow("The left bound of range [10; 3] has been set higher than the right one");
    await expect(
      getPropertyValues(p, [selectIntfCastPropertyDesc(P.IQZProxyKinds_InterfaceID, [])]),
    ).rejects.toThrow(EQZException);
  });

  it("stop at the trailing -1 of a short reply", () => {
    // One count chunk of 0: 8 bytes of data, 28 in all, then -1 and a transport's padding.
    const m = new MessageData();
    m.staticDataSize = 20;
    m.writeReplyHeader(MessageType.Response, 0, 1n, 1);
    m.writeInt32(4);
    m.writeInt32(0);
    expect(m.dataSize).toBe(28);
    m.writeInt32(-1);
    m.append(60 - m.dataSize);
    const reply = MessageData.received(m.bytes());
    expect(readPropertyValuesReply(reply, selectPropertyDescs(P.IQZProxyNode_get_Name_MethodID), j?.session ?? {
      getObjectProxy: () => null,
      getRemoteObjectId: () => ({ ownerId: -1, objectId: -1 }),
    })).toBeNull();
  });
});
