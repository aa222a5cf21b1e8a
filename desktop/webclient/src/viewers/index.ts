// The viewers of the view kinds, registered under their view vendors' GUIDs when the page
// loads: a node's output opens through the viewer of its view kind.
import { ViewVendorRegistry } from "../registries/view_vendors";
import { BrowseViewVendorGuid } from "./browse/browse";
import { BrowseViewer } from "./browse/BrowseViewer";
import { DataTreeViewVendorGuid } from "./datatree/datatree";
import { DataTreeViewer } from "./datatree/DataTreeViewer";
import { DuplicatesViewVendorGuid } from "./duplicates/duplicates";
import { DuplicatesViewer } from "./duplicates/DuplicatesViewer";

ViewVendorRegistry.register(BrowseViewVendorGuid, { caption: "Table", component: BrowseViewer });
ViewVendorRegistry.register(DataTreeViewVendorGuid, { caption: "Data Tree", component: DataTreeViewer });
ViewVendorRegistry.register(DuplicatesViewVendorGuid, { caption: "Duplicates", component: DuplicatesViewer });

export { BrowseViewVendorGuid, DataTreeViewVendorGuid, DuplicatesViewVendorGuid };
