// The editors of the connection kinds, registered under their connection nodes' vendor GUIDs
// when the page loads.
import { WizardVendorRegistry } from "../registries/wizard_vendors";
import type { WizardVendor } from "../wizards/wizard";
import { AccessVendorGuid, AccessWizard, BigQueryVendorGuid, BigQueryWizard, ExcelVendorGuid, ExcelWizard, FirebirdVendorGuid, FirebirdWizard, InterBaseVendorGuid, InterBaseWizard, MSSQLVendorGuid, MSSQLWizard, MySQLVendorGuid, MySQLWizard, ODBCVendorGuid, ODBCWizard, OracleVendorGuid, OracleWizard, PostgreSQLVendorGuid, PostgreSQLWizard, SQLiteVendorGuid, SQLiteWizard } from "./database/database";
import { ClickHouseVendorGuid, ClickHouseWizard } from "./clickhouse/clickhouse";
import { OneCVendorGuid, OneCWizard } from "./onec/onec";
import { RESTServiceVendorGuid, RESTServiceWizard } from "./restservice/restservice";
import { XSDFilesVendorGuid, XSDFilesWizard } from "./xsdfiles/xsdfiles";

export const ConnectionEditors: readonly (readonly [string, WizardVendor])[] = [
  [ClickHouseVendorGuid, ClickHouseWizard],
  [RESTServiceVendorGuid, RESTServiceWizard],
  [XSDFilesVendorGuid, XSDFilesWizard],
  [SQLiteVendorGuid, SQLiteWizard],
  [PostgreSQLVendorGuid, PostgreSQLWizard],
  [MySQLVendorGuid, MySQLWizard],
  [ODBCVendorGuid, ODBCWizard],
  [AccessVendorGuid, AccessWizard],
  [BigQueryVendorGuid, BigQueryWizard],
  [ExcelVendorGuid, ExcelWizard],
  [InterBaseVendorGuid, InterBaseWizard],
  [FirebirdVendorGuid, FirebirdWizard],
  [OracleVendorGuid, OracleWizard],
  [MSSQLVendorGuid, MSSQLWizard],
  [OneCVendorGuid, OneCWizard],
];

for (const [guid, wizard] of ConnectionEditors) WizardVendorRegistry.register(guid, wizard);
