import { describe, expect, it } from "vitest";

import { ConnectionEditors } from "../connections";
import { ExportEditors } from "../exports";
import { ImportEditors } from "../imports";
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import { ComponentEditors } from ".";

// The vendor GUIDs of the kinds whose editors the page brings (their vendor interfaces).
const Kinds: readonly [string, string, string[]][] = [
  ["Condition", "{1170D1A2-472B-4EDC-9A87-68FF7805F7B6}", ["Debug runs", "Input ports", "Список ветвей условия", "Список условий", "Done"]],
  ["Loop", "{9875BC6A-17A2-465F-B37A-7B300AC52324}", ["Source node", "Iterations", "Variables", "Переменные, передаваемые с выхода на вход на каждой итерации", "Groups", "Столбцы, определяющие группы", "Iteration status", "Done"]],
  ["Program Execution", "{586919F6-1CB0-4092-B8C1-387ADD6538A4}", ["Command", "Done"]],
  ["Node Execution", "{F2B7B8C5-AC4B-403F-A99E-D64FB4AE0D10}", ["Source node", "Execution", "Settings of the node run", "Done"]],
  ["REST Request", "{BFBD85ED-A8EE-4A28-AAC5-83851227814B}", ["Connection", "Request", "Связи данных для GET запроса", "Пользовательские заголовки", "All settings", "Done"]],
  ["Supernode", "{A38D1B44-CE57-4F4C-9357-2ADB8697D6F3}", ["Inner workflow", "Settings", "Done"]],
  ["Replace", "{FF3281A9-CD63-416C-9E02-8428515DBFFF}", ["Replacements", "Done"]],
  ["Replace (variables)", "{67BD78AE-0558-43D0-AF2D-0EB36B60F9A6}", ["Replacements", "Done"]],
  ["Partitioning", "{B2161DCA-D25A-440E-8833-813D4AF7C5F6}", ["Sets", "Strata", "Factors", "Random numbers", "Done"]],
  ["Sort", "{62A25D53-677F-45EF-ABE7-537DFDC2EA4B}", ["Sort keys", "Buffer and locale", "Preview", "Done"]],
  ["Row Filter", "{A0E49D86-6FE3-43FC-8046-29D1CE92C03D}", ["Conditions", "Preview", "Done"]],
  ["REST Service", "{5F46899D-1A50-43A6-9CE9-812361982064}", ["Service", "Параметры запроса", "Аутентификация для выполнения запроса", "Test", "Done"]],
  ["Tavrelo File (import)", "{35A6E054-EE0C-42F6-BDA6-AF10B57A36AA}", ["File", "File header", "Done"]],
  ["Tavrelo File (export)", "{70FD0EFE-6CAA-4151-95E0-1868586E32C9}", ["File", "Preview", "Done"]],
  ["Set of XSD Schemas", "{BDF0EF2F-600A-4B33-9211-DFF7C54CF9C5}", ["Расположения XSD-файлов", "Test", "Done"]],
  ["Text File import", "{6D83AA7C-13E9-467A-8487-11E23AD2F64E}", ["File", "Format", "Columns", "All settings", "Done"]],
  ["Text File export", "{4E52E100-DA3A-47A3-92A2-170623350FF9}", ["File", "Format", "Preview", "All settings", "Done"]],
  ["SQLite", "{89AC1CE3-6C23-4208-B066-47DEA25F68A0}", ["Database", "Pool", "SQLite", "Tables", "Done"]],
  ["ClickHouse", "{E91ED848-177E-47F2-AB69-22D550099133}", ["Connection", "Test", "Done"]],
  ["PostgreSQL", "{769C3C38-7773-403A-910C-35FA9DE063F5}", ["Database", "Pool", "Tables", "Done"]],
  ["MySQL", "{10C79155-AF8A-4FD2-A658-376CBDB33803}", ["Database", "Pool", "MySQL", "Tables", "Done"]],
  ["ODBC", "{9C6E1F30-66D5-46DD-9925-75967AA21CB0}", ["Database", "Pool", "Tables", "Done"]],
  ["MS Access", "{D6FB31D2-D728-4FE7-947E-CDFA9DE81BDD}", ["Database", "Tables", "Done"]],
  ["BigQuery", "{7E7267B7-7067-4AB0-AE57-03E2DB8B651F}", ["Database", "Pool", "Tables", "Done"]],
  ["MS Excel", "{6DB99CA2-DD84-4398-A8ED-A3B33D6EF698}", ["Database", "Pool", "Tables", "Done"]],
  ["InterBase", "{C5A548DA-BCE6-46F4-8FDF-FCF73EB44D3D}", ["Database", "Pool", "Tables", "Done"]],
  ["Firebird", "{6B555553-F6ED-4D2B-9AE8-9D580459D770}", ["Database", "Pool", "Tables", "Done"]],
  ["Oracle", "{FFE5325D-2A27-4844-AB09-5446BA5B523F}", ["Database", "Oracle", "Tables", "Done"]],
  ["MS SQL", "{43D99486-589B-43E4-825C-251A77299743}", ["Database", "Pool", "MS SQL", "Tables", "Done"]],
  ["1C:Enterprise 8", "{7684FE3E-344E-4944-8E2C-9F16310760CF}", ["Connection", "Test", "Done"]],
  ["Grouping", "{4D4F2852-8A7D-4993-84F0-5B488029B1A7}", ["Columns", "Settings", "Done"]],
  ["Sampling", "{C1F70531-6C5E-42F1-A249-53A7FF269E26}", ["Sampling", "Strata", "Factors", "Done"]],
  ["Lag", "{4B7B4A8C-0C25-4496-94AA-216FC9E252DE}", ["Lag", "Done"]],
  ["Reference Node", "{F92B7FC7-D460-4881-9F20-FB75D6C8451F}", ["Referenced node", "Done"]],
  ["Join", "{7197AF14-A6CC-479C-ACC6-9867BC970205}", ["Join", "Keys", "Done"]],
  ["Union", "{F5AA91D2-9FE5-439D-9F7F-1E17996DA272}", ["Union", "Column links", "Inputs", "Done"]],
  ["Enrich Data", "{0370E80A-78E1-4EDE-B71B-930497994B44}", ["Enrich Data", "Column links", "Inputs", "Done"]],
  ["Column Union", "{43C697B8-A02F-4AD3-B0E4-D8CDFEE83AE5}", ["Column Union", "Inputs", "Done"]],
  ["Variable Union", "{3E33A8A6-6EA1-495B-BA21-881206E04F67}", ["Variables", "Done"]],
  ["Variables to Table", "{B00D1D89-0386-4FDD-A404-F7EF26FFCD25}", ["Table form", "Input variables", "Done"]],
  ["Table to Variables", "{C0C06E4E-DA43-4F30-B2DD-D95ADE0E5970}", ["Columns", "Check", "Done"]],
  ["Table to Tree", "{E1A84506-F70E-470E-A662-91FA62E23137}", ["Tree template", "Done"]],
  ["Tree to Table", "{94FEF1D2-C326-437C-A8A4-7100DADC89A0}", ["Select Tree Nodes", "Column names", "Done"]],
];

describe("the editors of the node and connection kinds", () => {
  it.each(Kinds)("%s has its editor under its vendor GUID, with its steps", (_kind, guid, titles) => {
    const wizard = WizardVendorRegistry.find(guid.toLowerCase());
    expect(wizard).not.toBeNull();
    expect(wizard!.steps({} as never).map((s) => s.title)).toEqual(titles);
  });

  it("registers each kind once", () => {
    const guids = [...ComponentEditors, ...ConnectionEditors, ...ImportEditors, ...ExportEditors].map(([g]) => g.toUpperCase());
    expect(new Set(guids).size).toBe(guids.length);
    expect(guids.sort()).toEqual(Kinds.map(([, g]) => g).sort());
  });
});
