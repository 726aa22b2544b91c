"""The simulator's parts, each with one job:

wire              encodings, request targets and queries, HTTP answers
recorder          every record of what the clients sent and got
model             the queue, counters, users, tokens and captures, behind one lock
faults            scripted answers and silence on the listeners
transport_tcp     listeners that can refuse and drop their connections
transport_http    HTTP on a listener, recorded byte for byte
transport_channel the message channel: clients, their messages, pushes
pages             the simulator's own pages and static files
routes_local      the queue server's routes (login, pages, capture announcements)
routes_cloud      the cloud server's routes (login, bridge, polling)
control           the control endpoints
server            puts the parts together: listeners, dispatch, queue changes
"""
