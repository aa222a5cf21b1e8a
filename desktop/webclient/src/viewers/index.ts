// The viewers of the view kinds, registered under their view vendors' GUIDs when the page
// loads: a node's output opens through the viewer of its view kind.
import { ViewVendorRegistry } from "../registries/view_vendors";
import { BrowseViewVendorGuid } from "./browse/browse";
import { BrowseViewer } from "./browse/BrowseViewer";
import { DataTreeViewVendorGuid } from "./datatree/datatree";
import { DataTreeViewer } from "./datatree/DataTreeViewer";

ViewVendorRegistry.register(BrowseViewVendorGuid, { caption: "Table", component: BrowseViewer });
ViewVendorRegistry.register(DataTreeViewVendorGuid, { caption: "Data Tree", component: DataTreeViewer });

export { BrowseViewVendorGuid, DataTreeViewVendorGuid };
