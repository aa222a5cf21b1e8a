// The viewers of the view kinds, registered under their view vendors' GUIDs when the page
// loads: a node's output opens through the viewer of its view kind.
import { ViewVendorRegistry } from "../registries/view_vendors";
import { BrowseViewVendorGuid } from "./browse/browse";
import { BrowseViewer } from "../app/grids";
import { DataTreeViewVendorGuid } from "./datatree/datatree";
import { DataTreeViewer } from "./datatree/DataTreeViewer";
import { DetailingViewGuid } from "./detailing/detailing";
import { DetailingViewer } from "./detailing/DetailingViewer";
import { DuplicatesViewVendorGuid } from "./duplicates/duplicates";
import { DuplicatesViewer } from "./duplicates/DuplicatesViewer";

ViewVendorRegistry.register(BrowseViewVendorGuid, { caption: "Table", component: BrowseViewer });
ViewVendorRegistry.register(DataTreeViewVendorGuid, { caption: "Data Tree", component: DataTreeViewer });
ViewVendorRegistry.register(DuplicatesViewVendorGuid, { caption: "Duplicates", component: DuplicatesViewer });
// The drill-down panel of a view that has one (the table view's selected rows).
ViewVendorRegistry.register(DetailingViewGuid, { caption: "Detailing", component: DetailingViewer });

export { BrowseViewVendorGuid, DataTreeViewVendorGuid, DetailingViewGuid, DuplicatesViewVendorGuid };
