River valley: alluvium over sandstone, river, field drains, wells, recharge, ET
Transient: settling, pumping, a dry season, recovery
         2        15        20         4         4

         0         0
CONSTANT 1
CONSTANT 1
   -999.99
CONSTANT 38.0
CONSTANT 38.0
    3650.0        10       1.5
     365.0        10       1.3
     182.5        10       1.2
     365.0        10       1.3
