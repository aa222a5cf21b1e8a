import { describe, expect, it } from "vitest";

import { IQZComponentPropBinderContainer_Proxy } from "../generated/qz.model.rpc";
import { IQZModelNode_Proxy } from "../generated/qz.workflow.rpc";
import { type TableColumn, tableCaptions } from "../wizards/steps";
import type { WizardScope } from "../wizards/wizard";
import { ConditionBranchColumns, ConditionItemColumns, ConditionPortColumns } from "./condition/condition";
import { LoopMappedVariableColumns } from "./loop/loop";
import { propertyCaptions } from "./shared";

// An interface's metadata: its published properties with their captions ("" for none), under
// a parent's.
function info(props: [string, string][], parent: unknown = null) {
  return {
    get_Parent: async () => parent,
    get_PropertiesCount: async () => props.length,
    InterfacePropertiesMetadata: async (i: number) => {
      const [name, caption] = props[i]!;
      return {
        get_PropertyName: async () => name,
        get_Caption: async () => caption,
        get_Visibility: async () => 0,
        get_DataKind: async () => 5,
        get_IsWritable: async () => true,
        get_IsReadable: async () => true,
        get_IndexType: async () => 0,
        get_TypeInfo: async () => null,
      };
    },
  };
}

// A node whose component's property binder finds an editor for each path of binds (with the
// metadata given), recording the paths it is asked.
function scopeOf(binds: Record<string, ReturnType<typeof info>>, asked: string[]) {
  const binder = {
    FindBindEditor: async (_: unknown, path: string) => {
      asked.push(path);
      const found = binds[path];
      return { Result: found ? {} : null, AEditor: found ? { get_InterfaceInfo: async () => found } : null };
    },
  };
  const component = { $queryInterface: async (cls: unknown) => (cls === IQZComponentPropBinderContainer_Proxy ? { get_PropBinder: async () => binder } : null) };
  const node = { $queryInterface: async (cls: unknown) => (cls === IQZModelNode_Proxy ? { get_Component: async () => component } : null) };
  return { access: { node } } as unknown as WizardScope;
}

const socketItem = info([["PassToOutput", "Передавать на выход"]], info([["DisplayName", ""], ["Name", ""]]));

describe("the metadata's captions of an object's properties", () => {
  it.each([
    ["an element of a list, with its ancestors' properties", "InputSockets.Items.[0]", [["PassToOutput", "Передавать на выход"]]],
    ["a path that leads to no object", "InputSockets.Items.[1]", []],
  ] as const)("are read for %s", async (_, path, expected) => {
    const asked: string[] = [];
    const captions = await propertyCaptions(scopeOf({ "InputSockets.Items.[0]": socketItem }, asked), path);
    expect([...captions]).toEqual(expected);
    expect(asked).toEqual([path]);
  });
});

describe("a table's column captions", () => {
  const columns: TableColumn[] = [
    { key: "port", caption: "Port", kind: "string" },
    { key: "kind", caption: "Kind", property: "SocketDefVendor", kind: "string" },
    { key: "pass", caption: "Pass to output", property: "PassToOutput", kind: "boolean" },
  ];
  it.each([
    ["the metadata's where it has one, the column's own elsewhere", new Map([["PassToOutput", "Передавать на выход"], ["DisplayName", "Имя"]]), ["Port", "Kind", "Передавать на выход"]],
    ["the columns' own without metadata", undefined, ["Port", "Kind", "Pass to output"]],
    ["the columns' own when the metadata has none of their properties", new Map([["Other", "Другое"]]), ["Port", "Kind", "Pass to output"]],
  ] as const)("are %s", (_, metadata, expected) => {
    expect(tableCaptions(columns, metadata)).toEqual(expected);
  });
});

// The captions the server's metadata gives the properties of the condition's items (read from
// an item's editor, so only once a list has one).
const ConditionItemMetadata = new Map([
  ["PassToOutput", "Передавать на выход"],
  ["ActiveInDebug", "Выполнять ветвь в режиме отладки"],
  ["Conditions", "Список условий"],
  ["ConcatenationType", "Оператор сцепливания"],
  ["FieldLink", "Сравниваемое поле"],
  ["AggregationType", "Функция агрегации"],
  ["RelationType", "Тип отношения"],
  ["CompareValue", "Сравниваемое значение"],
  ["CaseSensitive", "Учитывать регистр"],
]);

describe("the condition's table headers", () => {
  it.each([
    ["input ports", ConditionPortColumns],
    ["branches", ConditionBranchColumns],
    ["conditions", ConditionItemColumns],
  ] as const)("of its %s are the same before the list has an item as after", (_, columns) => {
    const withItems = tableCaptions(columns, ConditionItemMetadata);
    expect(tableCaptions(columns, undefined)).toEqual(withItems);
    expect(tableCaptions(columns, new Map())).toEqual(withItems);
  });
});

describe("the loop's mapped variables table headers", () => {
  it.each([
    ["the pair's stored sides without metadata", undefined, ["Главная", "Присоединяемая"]],
    ["the pair's stored sides when the metadata captions neither", new Map([["Name", "Имя"]]), ["Главная", "Присоединяемая"]],
    ["the metadata's where it captions a side", new Map([["Right", "Переменная входа"]]), ["Главная", "Переменная входа"]],
  ] as const)("are %s", (_, metadata, expected) => {
    expect(tableCaptions(LoopMappedVariableColumns, metadata)).toEqual(expected);
  });
});
