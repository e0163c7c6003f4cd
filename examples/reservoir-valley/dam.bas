Reservoir valley: a reservoir behind a dam, a fault, a rising lake, a well field
Water-table alluvium (type 1) over a confined sandstone; three years
         2        11        16         3         4

         0         0
CONSTANT 1
CONSTANT 1
   -999.99
CONSTANT 48.0
CONSTANT 48.0
     365.0         5       1.0
     365.0         6       1.2
     365.0         4       1.0
