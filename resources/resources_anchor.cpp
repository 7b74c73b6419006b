// The resource collection is compiled into this library; the settings controller
// registers it explicitly (Q_INIT_RESOURCE(resources)) before any model reads from it.
